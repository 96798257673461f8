#include "app/instance_channel.h"

#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

namespace tovelin {

namespace {

constexpr int kConnectMs = 2000;
// The running instance answers from its loop, which a modal box does not stop.
constexpr int kAnswerMs = 10000;
// A client that neither finishes its request nor goes away is dropped after this.
constexpr int kIdleMs = 10000;
// A path, percent-encoded; a longer request is not one.
constexpr qsizetype kLongestRequest = qsizetype{64} * 1024;
constexpr QByteArrayView kAnswer = "ok\n";

} // namespace

InstanceChannel::InstanceChannel(QString name, QObject* parent)
    : QObject(parent), m_name(std::move(name))
{
}

InstanceChannel::~InstanceChannel() = default;

QString InstanceChannel::userChannelName()
{
#ifdef _WIN32
    // Pipe names are the machine's; the user's name keeps each login to its own.
    return QStringLiteral("tovelin-") + qEnvironmentVariable("USERNAME");
#else
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    return folder + QStringLiteral("/tovelin-instance");
#endif
}

InstanceChannel::Start InstanceChannel::start(const QString& file)
{
    // Two starts at once: the second waits until the first listens, then hands over to it.
#ifdef _WIN32
    // A pipe's name is no path: the lock goes to the user's temporary folder.
    QLockFile lock(QDir::temp().filePath(m_name + QStringLiteral(".lock")));
#else
    QLockFile lock(m_name + QStringLiteral(".lock"));
#endif
    lock.tryLock(kConnectMs + kAnswerMs);
    const Start handed = handOver(file);
    if (handed != Start::First) {
        return handed;
    }
    listen();
    return Start::First;
}

InstanceChannel::Start InstanceChannel::handOver(const QString& file) const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kConnectMs)) {
        return Start::First;
    }
    // Percent-encoded, a path with line breaks in it still fits on the one request line.
    socket.write(file.toUtf8().toPercentEncoding() + '\n');
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    while (answer.size() < kAnswer.size()) {
        const qint64 left = kAnswerMs - waited.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(static_cast<int>(left))) {
            break;
        }
        answer += socket.read(kAnswer.size() - answer.size());
    }
    return answer == kAnswer ? Start::HandedOver : Start::NoAnswer;
}

void InstanceChannel::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::serve);
    if (!m_server->listen(m_name)) {
        // The socket of an instance that died: nobody answered on it, so it is taken over.
        // Should that fail too, this instance runs on its own.
        QLocalServer::removeServer(m_name);
        m_server->listen(m_name);
    }
}

void InstanceChannel::serve()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto drop = [socket] {
            socket->abort();
            socket->deleteLater();
        };
        QTimer::singleShot(kIdleMs, socket, drop);
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, request, drop] {
            *request += socket->read(kLongestRequest + 1 - request->size());
            const qsizetype end = request->indexOf('\n');
            if (end < 0) {
                if (request->size() > kLongestRequest) {
                    drop();
                }
                return;
            }
            // One request per connection: what follows it is not read.
            disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            const QString file =
                QString::fromUtf8(QByteArray::fromPercentEncoding(request->left(end)));
            socket->write(kAnswer.data(), kAnswer.size());
            socket->disconnectFromServer();
            // From the loop, not from inside the socket's signal: the upload may open a box.
            QMetaObject::invokeMethod(
                this, [this, file] { emit fileHandedOver(file); }, Qt::QueuedConnection);
        });
    }
}

} // namespace tovelin
