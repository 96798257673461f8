/*
 * Runs the whole window program through startWindowProgram in scratch XDG folders, with a loopback
 * server answering the uploads. It covers a second start handing its file to the running window,
 * taking over a socket a dead instance left, and the recent-links list across a restart and a
 * damaged file. It also covers the About link, command-line refusals and a bad upload address.
 * Each test's callback gets the first window, arranges its checks through signals and timers, then
 * closes it. boundTheRun ends any run that hangs.
 */
#include "app/program_start.h"
#include "base/file_handle.h"
#include "tests/support/loopback_server.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/temp_dir.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/link_history.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QProcess>
#include <QTimer>

namespace tovelin {
namespace {

using test::LoopbackServer;
using test::Step;

// Passed to every run. The upload address actually used comes from TOVELIN_UPLOAD_URL, which
// ScratchLogin sets in every test.
constexpr const char* kBuiltIn = "http://127.0.0.1:9/upload/";

// The program's settings, runtime and data folders in a scratch folder, and the upload
// address given by the variable, for as long as the object lives.
class ScratchLogin
{
public:
    // Each variable set is remembered so the destructor unsets it. One object spans both runs of
    // the recent-links test, so the second run sees the first run's folders.
    explicit ScratchLogin(const std::string& uploadUrl)
    {
        for (const char* folder : {"config", "runtime", "data"}) {
            std::filesystem::create_directories(m_root.path() / folder);
        }
        // The runtime folder must be the user's alone.
        std::filesystem::permissions(m_root.path() / "runtime", std::filesystem::perms::owner_all);
        set("XDG_CONFIG_HOME", (m_root.path() / "config").string());
        set("XDG_CONFIG_DIRS", (m_root.path() / "config").string());
        set("XDG_RUNTIME_DIR", (m_root.path() / "runtime").string());
        set("XDG_DATA_HOME", (m_root.path() / "data").string());
        set("TOVELIN_UPLOAD_URL", uploadUrl);
    }
    ~ScratchLogin()
    {
        for (const std::string& name : m_set) {
            ::unsetenv(name.c_str());
        }
    }
    ScratchLogin(const ScratchLogin&) = delete;
    ScratchLogin& operator=(const ScratchLogin&) = delete;

    const test::TempDir& folder() const { return m_root; }
    QString historyFile() const
    {
        return QString::fromStdString((m_root.path() / "data" / "tovelin" / "history").string());
    }

private:
    void set(const std::string& name, const std::string& value)
    {
        ::setenv(name.c_str(), value.c_str(), 1);
        m_set.push_back(name);
    }

    test::TempDir m_root;
    std::vector<std::string> m_set;
};

std::string linkReply(const std::string& name)
{
    return "HTTP/1.1 302 Found\r\nLocation: /upload/" + name + "\r\nContent-Length: 0\r\n\r\n";
}

QStringList recentCaptions(const TForm1& form)
{
    QStringList captions;
    // Captions in menu order. An '&' in a file name appears doubled, so Qt does not take it as a
    // shortcut marker.
    for (const QAction* item : form.PopupMenu2->actions()) {
        captions << item->text();
    }
    return captions;
}

// Ends a run that went wrong with a code the tests refuse.
void boundTheRun()
{
    // After 30 seconds the event loop ends with code 3, which fails every EXPECT_EQ(code, 0).
    QTimer::singleShot(30000, [] { QCoreApplication::exit(3); });
}

TEST(ProgramStartTest, ASecondStartHandsItsFileToTheRunningWindow)
{
    // Two connections taken in order: the first start's file gets "first", and the handed-over
    // file gets "second".
    LoopbackServer server({{Step::readRequest(), Step::send(linkReply("first")), Step::close()},
                           {Step::readRequest(), Step::send(linkReply("second")), Step::close()}});
    const ScratchLogin login(server.url());
    const std::string first = login.folder().write("first.txt", "one");
    const std::string second = login.folder().write("second.txt", "two");
    const QString prefix = QStringLiteral("http://127.0.0.1:%1/").arg(server.port());

    QString firstShown;
    QString secondShown;
    QString clipboard;
    int secondStartExit = -1;
    int formsMade = 0;
    const int code = startWindowProgram(
        {QStringLiteral("tovelin"), QString::fromStdString(first)}, kBuiltIn, [&](TForm1& form1) {
            ++formsMade;
            // A QProcess, unlike the tests' other children: the second start runs while this
            // event loop serves the window it hands its file to, and its end arrives as a signal.
            auto* secondStart = new QProcess(&form1);
            secondStart->setProcessChannelMode(QProcess::ForwardedChannels);
            // Captured by reference: secondStartExit is read only after startWindowProgram
            // returns.
            QObject::connect(secondStart, &QProcess::finished, &form1,
                             [&](int exitCode) { secondStartExit = exitCode; });
            // The first uploadEnded triggers N2 and launches the second start. The second reads
            // the text, clipboard and visibility, then closes the window, which ends
            // startWindowProgram.
            QObject::connect(&form1, &TForm1::uploadEnded, &form1, [&, secondStart] {
                if (firstShown.isEmpty()) {
                    firstShown = form1.Edit1->text();
                    // The window is hidden: the file handed over brings it back.
                    form1.N2->trigger();
                    secondStart->start(QStringLiteral(TOVELIN_WINDOW_BINARY),
                                       {QString::fromStdString(second)});
                    return;
                }
                secondShown = form1.Edit1->text();
                clipboard = QGuiApplication::clipboard()->text();
                EXPECT_TRUE(form1.isVisible());
                // The second start ends by itself once the window took its file.
                if (secondStart->state() != QProcess::NotRunning) {
                    secondStart->waitForFinished(10000);
                }
                form1.close();
            });
            boundTheRun();
        });
    EXPECT_EQ(code, 0);
    // One window only: the second start made none of its own.
    EXPECT_EQ(formsMade, 1);
    EXPECT_EQ(firstShown.toStdString(), (prefix + QStringLiteral("first")).toStdString());
    EXPECT_EQ(secondShown.toStdString(), (prefix + QStringLiteral("second")).toStdString());
    EXPECT_EQ(clipboard.toStdString(), (prefix + QStringLiteral("second")).toStdString());
    EXPECT_EQ(secondStartExit, 0);
    ASSERT_TRUE(server.waitFinished(2));
    // The second request's body carries the second file's bytes between its part head and its
    // closing line break.
    EXPECT_NE(server.records()[1].received.find("\r\n\r\ntwo\r\n"), std::string::npos);
}

TEST(ProgramStartTest, ASocketLeftByADeadInstanceIsTakenOver)
{
    LoopbackServer server({{Step::readRequest(), Step::send(linkReply("after")), Step::close()}});
    const ScratchLogin login(server.url());
    const std::string file = login.folder().write("after.txt", "x");
    // What a killed instance leaves: its socket file, with nobody listening on it.
    {
        // The path the program's instance channel uses under XDG_RUNTIME_DIR.
        const std::string path = (login.folder().path() / "runtime" / "tovelin-instance").string();
        // Bound but never listening, and closed at the end of the block. A bound Unix socket
        // leaves its file behind, as the exists check confirms.
        const FileHandle socket(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(
            ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_TRUE(std::filesystem::exists(path));
    }
    QString shown;
    bool listening = false;
    const int code = startWindowProgram(
        {QStringLiteral("tovelin"), QString::fromStdString(file)}, kBuiltIn, [&](TForm1& form1) {
            // This instance took the socket over: a later start reaches it.
            QLocalSocket probe;
            // The connection succeeds only if this instance listens at that same path despite the
            // stale file.
            probe.connectToServer(QString::fromStdString(
                (login.folder().path() / "runtime" / "tovelin-instance").string()));
            listening = probe.waitForConnected(5000);
            QObject::connect(&form1, &TForm1::uploadEnded, &form1, [&] {
                shown = form1.Edit1->text();
                form1.close();
            });
            boundTheRun();
        });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(listening);
    EXPECT_EQ(shown.toStdString(),
              QStringLiteral("http://127.0.0.1:%1/after").arg(server.port()).toStdString());
}

TEST(ProgramStartTest, RecentLinksSurviveARestartAndADamagedFile)
{
    LoopbackServer server({{Step::readRequest(), Step::send(linkReply("kept")), Step::close()}});
    const ScratchLogin login(server.url());
    const std::string file = login.folder().write("report & notes.txt", "x");
    const QString link = QStringLiteral("http://127.0.0.1:%1/kept").arg(server.port());
    std::filesystem::create_directories(login.folder().path() / "data" / "tovelin");
    // Bytes that are no history record. The explicit length keeps the embedded zero bytes that
    // would otherwise end the literal.
    login.folder().write("data/tovelin/history", std::string("\x7f"
                                                             "ELF\x02\x01\x01\0\0junk",
                                                             13));

    // The damaged file counts as no history, and the new link replaces it.
    QStringList afterUpload;
    bool emptyAtStart = false;
    int code = startWindowProgram(
        {QStringLiteral("tovelin"), QString::fromStdString(file)}, kBuiltIn, [&](TForm1& form1) {
            // Read before any upload ends: the damaged file must load as an empty menu, with N5
            // disabled.
            emptyAtStart = form1.PopupMenu2->isEmpty() && !form1.N5->isEnabled();
            QObject::connect(&form1, &TForm1::uploadEnded, &form1, [&] {
                afterUpload = recentCaptions(form1);
                form1.close();
            });
            boundTheRun();
        });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(emptyAtStart);
    EXPECT_EQ(afterUpload.join(u'|').toStdString(), "report && notes.txt");

    // Started again, with no file: the list is there, and its item copies the link.
    QGuiApplication::clipboard()->clear();
    QStringList afterRestart;
    QString copied;
    // No file this time, so no upload ends. A zero-delay timer runs the checks once the loop is
    // running.
    code = startWindowProgram({QStringLiteral("tovelin")}, kBuiltIn, [&](TForm1& form1) {
        afterRestart = recentCaptions(form1);
        QTimer::singleShot(0, &form1, [&] {
            if (!form1.PopupMenu2->actions().isEmpty()) {
                // The clipboard was cleared before this run, so the text read here can only come
                // from triggering the item.
                form1.PopupMenu2->actions().front()->trigger();
            }
            copied = QGuiApplication::clipboard()->text();
            form1.close();
        });
        boundTheRun();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(afterRestart.join(u'|').toStdString(), "report && notes.txt");
    EXPECT_EQ(copied.toStdString(), link.toStdString());
}

TEST(ProgramStartTest, AboutLinkFollowsTheAddressInForce)
{
    // The built-in address gives TOVELIN_ABOUT_URL. Any other address gives its own scheme, host
    // and port with a root path.
    const struct
    {
        const char* url;
        const char* website;
    } cases[] = {
        {kBuiltIn, TOVELIN_ABOUT_URL},
        {"https://files.example.org:8443/send/", "https://files.example.org:8443/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const ScratchLogin login(c.url);
        QString website;
        const int code =
            startWindowProgram({QStringLiteral("tovelin")}, kBuiltIn, [&](TForm1& form1) {
                // With no TForm2 behind aboutWindow(), website stays empty and the check fails.
                if (const auto* form2 = qobject_cast<TForm2*>(form1.aboutWindow())) {
                    website = form2->websiteUrl().toString();
                }
                QTimer::singleShot(0, &form1, &QWidget::close);
                boundTheRun();
            });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(website.toStdString(), c.website);
    }
}

TEST(ProgramStartTest, OneFileAtATimeAndNoOptions)
{
    const ScratchLogin login(kBuiltIn);
    // Two files, an unknown option, and "--" followed by two names: each must end with 64 before
    // any window is made.
    const QStringList lines[] = {
        {QStringLiteral("tovelin"), QStringLiteral("a.txt"), QStringLiteral("b.txt")},
        {QStringLiteral("tovelin"), QStringLiteral("--bogus")},
        {QStringLiteral("tovelin"), QStringLiteral("--"), QStringLiteral("-a"),
         QStringLiteral("-b")},
    };
    for (const QStringList& line : lines) {
        SCOPED_TRACE(line.join(u' ').toStdString());
        bool windowShown = false;
        EXPECT_EQ(startWindowProgram(line, kBuiltIn,
                                     [&](TForm1& form1) {
                                         windowShown = true;
                                         form1.close();
                                     }),
                  64);
        EXPECT_FALSE(windowShown);
    }
}

TEST(ProgramStartTest, ABadSettingStopsTheProgramWithItsPlace)
{
    // No scheme, so the address is refused before any window, with one critical box naming the
    // variable and its value, and code 78.
    const ScratchLogin login("files.example.org/upload/");
    test::BoxAnswerer boxes;
    bool windowShown = false;
    const int code = startWindowProgram({QStringLiteral("tovelin")}, kBuiltIn, [&](TForm1& form1) {
        windowShown = true;
        form1.close();
    });
    EXPECT_EQ(code, 78);
    EXPECT_FALSE(windowShown);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen().front().text.toStdString(),
              "TOVELIN_UPLOAD_URL is not an http or https URL with a host: "
              "\"files.example.org/upload/\"");
    EXPECT_EQ(boxes.seen().front().icon, QMessageBox::Critical);
}

} // namespace
} // namespace tovelin
