#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace tovelin {

// Keeps the window program to one instance per user login. The first start listens on a
// local socket in the user's runtime folder; a later start hands its request (a file to
// upload, or none just to bring the window up) to it and ends. A socket left behind by an
// instance that died is taken over.
class InstanceChannel : public QObject
{
    Q_OBJECT

public:
    enum class Start
    {
        First,      // no instance ran: this one now listens
        HandedOver, // the running instance took the request
        NoAnswer,   // an instance is there but did not take the request in time
    };

    // `name` is the socket's path (a pipe's name on Windows).
    explicit InstanceChannel(QString name, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // The socket of the user's login: in the runtime folder.
    static QString userChannelName();

    // Hands `file` (an absolute path, or empty) to a running instance or, when none runs,
    // starts listening. Two starts at once are put in turn by a lock file beside the socket.
    Start start(const QString& file);

signals:
    // A later start handed over a file; empty when it asked only for the window.
    void fileHandedOver(const QString& file);

private:
    Start handOver(const QString& file) const;
    void listen();
    void serve();

    QString m_name;
    QLocalServer* m_server = nullptr;
};

} // namespace tovelin
