/*
 * Tests runWindowProgram within this process. Each test passes an endpoint and a callback that
 * gets the main window. The callback drives the window through queued timers and ends the event
 * loop by closing the window or triggering N4, and the returned code is checked afterward. File
 * dialogs are replaced through OpenDialog1.setRunner with a function that returns a path or
 * nullopt. Fallback timers exit with 3, so a hang shows up as a refused code. The shutdown test
 * runs the shutdown probe as a child process and talks to it by lines, so the time to the
 * process's end can be measured from outside.
 */
#include "app/window_program.h"
#include "tests/support/child_channel.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_test_server.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

namespace tovelin {
namespace {

// Scans every top-level widget for a TForm2, so it finds an About window whether it is shown or
// hidden.
bool anAboutWindowExists()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(),
                       [](QWidget* w) { return qobject_cast<TForm2*>(w) != nullptr; });
}

// The flag checked records that the callback ran at all, since EXPECTs in a callback that never
// runs would pass silently.
TEST(WindowProgramTest, StartsWithTheMainWindowCentredAndMakesTheAboutWindowWhenAsked)
{
    bool checked = false;
    bool aboutShownAtClose = false;
    const int code =
        runWindowProgram(*Endpoint::parse("http://127.0.0.1:9/upload/"), [&](TForm1& form1) {
            EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Tovelin"));
            EXPECT_TRUE(form1.isVisible());
            EXPECT_FALSE(anAboutWindowExists()) << "the About window was made before the loop";
            const QRect screen = form1.screen()->availableGeometry();
            // Manhattan distance of at most 2 allows rounding by one pixel on each axis, for
            // example a centre at (641, 361) against (640, 360).
            EXPECT_LE((form1.geometry().center() - screen.center()).manhattanLength(), 2);
            checked = true;
            // With the About window shown, closing the main window still ends the loop.
            QTimer::singleShot(0, &form1, [&form1, &aboutShownAtClose] {
                form1.N1->trigger();
                // qobject_cast yields null when aboutWindow() is not a TForm2, which leaves the
                // flag false.
                const QWidget* about = qobject_cast<TForm2*>(form1.aboutWindow());
                aboutShownAtClose = about != nullptr && about->isVisible();
                form1.close();
            });
        });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(aboutShownAtClose);
}

TEST(WindowProgramTest, ExitWhileTheFileDialogIsOpenEndsTheProgram)
{
    bool dialogWasOpen = false;
    const int code =
        runWindowProgram(*Endpoint::parse("http://127.0.0.1:9/upload/"), [&](TForm1& form1) {
            // The runner opens the real dialog modally. Its nested loop fires the 50 ms timer,
            // which records that the dialog is visible and triggers N4 while exec() is still
            // blocking. Returning nullopt stands for a choice that was not made.
            form1.OpenDialog1.setRunner([&](QFileDialog& dialog) -> std::optional<QString> {
                QTimer::singleShot(50, &form1, [&] {
                    dialogWasOpen = dialog.isVisible();
                    form1.N4->trigger();
                });
                dialog.exec();
                return std::nullopt;
            });
            // Queued, so the click and the dialog happen inside the event loop that
            // runWindowProgram runs.
            QTimer::singleShot(0, form1.sButton1, &QPushButton::click);
            // Should the end not come, the loop is ended with a code the test refuses.
            QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
        });
    // A code of 0 rather than the fallback's 3 shows that triggering N4 ended the program with the
    // modal dialog still open.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(dialogWasOpen);
}

TEST(WindowProgramTest, HttpsEndpointUploadsOverTlsAndShowsTheOutcome)
{
    // The window program has no trust option: like any program on the system, it takes
    // SSL_CERT_FILE.
    const test::TestCertificates& certificates = test::TestCertificates::shared();
    ::setenv("SSL_CERT_FILE", certificates.caFile.c_str(), 1);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("over tls");
    }
    const std::string redirect =
        "HTTP/1.1 302 Found\r\nLocation: /upload/secure\r\nContent-Length: 0\r\n\r\n";
    // linked tells which outcome Edit1 should show: the link, or the verify-failure text.
    const struct
    {
        const char* name;
        test::TestCertificates::Pair pair;
        bool linked;
    } cases[] = {
        {"trusted", certificates.server, true},
        {"untrusted", certificates.untrusted, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TlsTestServer server(
            {{test::TlsTestServer::Behaviour::Serve, c.pair.certificate, c.pair.key, redirect, 0}});
        QString shown;
        const int code = runWindowProgram(
            *Endpoint::parse(server.url("/upload/", "localhost")), [&](TForm1& form1) {
                form1.OpenDialog1.setRunner(
                    [&path](QFileDialog&) -> std::optional<QString> { return path; });
                // uploadEnded is the moment to read Edit1's outcome; closing there ends the loop
                // for the next case.
                QObject::connect(&form1, &TForm1::uploadEnded, &form1, [&form1, &shown] {
                    shown = form1.Edit1->text();
                    form1.close();
                });
                QTimer::singleShot(0, form1.sButton1, &QPushButton::click);
                QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
            });
        EXPECT_EQ(code, 0);
        if (c.linked) {
            EXPECT_EQ(shown.toStdString(),
                      "https://localhost:" + std::to_string(server.port()) + "/secure");
            ASSERT_TRUE(server.waitFinished(1));
            // The file's bytes are expected right after a blank line that ends a header block.
            EXPECT_NE(server.records()[0].received.find("\r\n\r\nover tls"), std::string::npos);
        } else {
            EXPECT_EQ(shown.toStdString(),
                      "SSL: certificate verify failed (unable to get local issuer certificate)");
        }
    }
    ::unsetenv("SSL_CERT_FILE");
}

class ShutdownTest : public ::testing::TestWithParam<const char*>
{
};

// The parameter is the closing path handed to the probe as its third argument.
TEST_P(ShutdownTest, ClosingDuringABlockedSendEndsTheProgramAtOnce)
{
    // A host that takes the request head and then reads nothing more, its receive buffer
    // small: the client's send fills every buffer and blocks.
    test::ServerOptions options;
    // A 4096-byte receive buffer and a 40 MiB file make the send fill every buffer long before the
    // body ends.
    options.receiveBuffer = 4096;
    test::LoopbackServer host({{test::Step::readHead(), test::Step::hold()}}, options);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(40LL * 1024 * 1024));
    }

    // The probe's own event loop does the work; the test only talks to it.
    test::ChildChannel talk;
    ASSERT_TRUE(talk.valid());
    // Arguments follow the probe's usage: the host's port, the file, and close or exit.
    test::ChildProcess probe(
        {TOVELIN_SHUTDOWN_PROBE, std::to_string(host.port()), path.toStdString(), GetParam()},
        test::environmentWith({}),
        {{talk.childEnd(), STDIN_FILENO}, {talk.childEnd(), STDOUT_FILENO}});
    talk.handedOver();
    ASSERT_TRUE(probe.started());
    // The probe prints "sending" only once the gauge's maximum exceeds 100 and its position is
    // above zero.
    ASSERT_EQ(talk.receiveLine(std::chrono::seconds(30)), "sending")
        << "the upload never got under way";
    ASSERT_TRUE(host.waitSendBlocked(0, std::chrono::seconds(30))) << "the send never blocked";
    // The words of the line do not matter: any readable line fires the probe, which picks its path
    // from its third argument.
    ASSERT_TRUE(talk.sendLine("close"));
    ASSERT_EQ(talk.receiveLine(std::chrono::seconds(10)), "closing") << "the probe did not close";
    // Timing starts at "closing", so start-up and the upload's run are excluded from the measured
    // 1000 ms.
    const auto closing = std::chrono::steady_clock::now();
    const std::optional<int> code = probe.waitForExit(std::chrono::seconds(10));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - closing);

    ASSERT_TRUE(code.has_value()) << "the probe did not end";
    // Not signalled and code 0: the probe ended by returning, not by a signal.
    EXPECT_FALSE(probe.signalled());
    EXPECT_EQ(*code, 0);
    EXPECT_LT(took.count(), 1000) << "the program took " << took.count() << " ms to end";
    // The host must see connection 0 dropped once the process has gone.
    EXPECT_TRUE(host.waitPeerClosed(0, std::chrono::seconds(2)));
}

INSTANTIATE_TEST_SUITE_P(Paths, ShutdownTest, ::testing::Values("close", "exit"));

} // namespace
} // namespace tovelin
