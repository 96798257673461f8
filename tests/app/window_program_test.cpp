#include "app/window_program.h"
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

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

namespace tovelin {
namespace {

bool anAboutWindowExists()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(),
                       [](QWidget* w) { return qobject_cast<TForm2*>(w) != nullptr; });
}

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
            EXPECT_LE((form1.geometry().center() - screen.center()).manhattanLength(), 2);
            checked = true;
            // With the About window shown, closing the main window still ends the loop.
            QTimer::singleShot(0, &form1, [&form1, &aboutShownAtClose] {
                form1.N1->trigger();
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
            form1.OpenDialog1.setRunner([&](QFileDialog& dialog) -> std::optional<QString> {
                QTimer::singleShot(50, &form1, [&] {
                    dialogWasOpen = dialog.isVisible();
                    form1.N4->trigger();
                });
                dialog.exec();
                return std::nullopt;
            });
            QTimer::singleShot(0, form1.sButton1, &QPushButton::click);
            // Should the end not come, the loop is ended with a code the test refuses.
            QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
        });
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

TEST_P(ShutdownTest, ClosingDuringABlockedSendEndsTheProgramAtOnce)
{
    // A host that takes the request head and then reads nothing more, its receive buffer
    // small: the client's send fills every buffer and blocks.
    test::ServerOptions options;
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

    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(TOVELIN_SHUTDOWN_PROBE),
                {QString::number(host.port()), path, QString::fromLatin1(GetParam())});
    ASSERT_TRUE(probe.waitForStarted(10000));
    while (!probe.canReadLine()) {
        ASSERT_TRUE(probe.waitForReadyRead(30000)) << "the upload never got under way";
    }
    ASSERT_EQ(probe.readLine().trimmed(), QByteArray("sending"));
    ASSERT_TRUE(host.waitSendBlocked(0, std::chrono::seconds(30))) << "the send never blocked";
    probe.write("close\n");
    while (!probe.canReadLine()) {
        ASSERT_TRUE(probe.waitForReadyRead(10000)) << "the probe did not close";
    }
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(probe.readLine().trimmed(), QByteArray("closing"));
    ASSERT_TRUE(probe.waitForFinished(10000));
    const qint64 took = clock.elapsed();

    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_LT(took, 1000) << "the program took " << took << " ms to end";
    EXPECT_TRUE(host.waitPeerClosed(0, std::chrono::seconds(2)));
}

INSTANTIATE_TEST_SUITE_P(Paths, ShutdownTest, ::testing::Values("close", "exit"));

} // namespace
} // namespace tovelin
