/*
 * Drives the upload window TForm1 end to end against a scripted loopback HTTP server on 127.0.0.1.
 * The fixture starts the server before the form, because makeForm needs its port, and points the
 * form's endpoint at that server's /upload/ path. Every changed signal from the progress gauge is
 * appended to m_bar, so tests can compare the bar's whole history. Tests pick a file through a
 * stubbed dialog runner, a drop event or uploadHandedFile, and wait for uploadEnded. They then
 * check the link box, the size label, the bar, the server's per-connection records and the message
 * boxes a BoxAnswerer collected.
 */
#include "tests/support/loopback_server.h"
#include "tests/support/qt_test_support.h"
#include "ui/Unit1.h"
#include "ui/progress_gauge.h"
#include "ui/window_frame.h"
#include "upload/body/form_data_body.h"
#include "upload/net/socket_error.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::BoxAnswerer;
using test::LoopbackServer;
using test::Step;
using test::waitFor;

using BarState = std::pair<int, int>; // Max, Position

// Text of the box that refuses an empty or too large file.
const QString kRefusal = QStringLiteral("Недопустимый размер файла");
// A 302 whose Location the window turns into a link.
const std::string kFound = "HTTP/1.1 302 Found";

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Tovelin"));
        // Size labels follow the default locale; the C locale gives them a point, as the SizeCase
        // labels expect.
        QLocale::setDefault(QLocale::c());
    }

    // Reset after every test because one test switches to a Russian locale.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // A server answering every upload with `answer` after reading the whole request.
    void serve(std::string answer)
    {
        serveScripts({{Step::readRequest(), Step::send(std::move(answer)), Step::close()}});
    }

    // The n-th connection gets the n-th script, every later one the last.
    // A `receiveBuffer` above 0 makes each connection's receive buffer that small.
    void serveScripts(std::vector<test::Script> scripts, int receiveBuffer = 0)
    {
        test::ServerOptions options;
        // Connections beyond the scripts given reuse the last script.
        options.repeatLastScript = true;
        options.receiveBuffer = receiveBuffer;
        options.keepReceived =
            std::size_t{64} * 1024; // the heads; bodies of up to 50 MiB are only counted
        m_server = std::make_unique<LoopbackServer>(std::move(scripts), options);
        // The form is rebuilt for each new server, because its endpoint carries the port.
        makeForm(m_server->port());
    }

    int connections() const { return static_cast<int>(m_server->accepted()); }

    void makeForm(std::uint16_t port)
    {
        // The old form is destroyed before the new one is built.
        m_form.reset();
        ExchangeLimits limits;
        limits.connectTimeout = 5s;
        limits.errorBodyWait = 300ms;
        m_form = std::make_unique<TForm1>(
            *Endpoint::parse("http://127.0.0.1:" + std::to_string(port) + "/upload/"), limits);
        // Every (max, position) pair the gauge reports is kept in order, resets included.
        QObject::connect(m_form->ProgressBar1, &ProgressGauge::changed,
                         [this](int max, int position) { m_bar.emplace_back(max, position); });
    }

    QString makeFile(const QString& name, qint64 size)
    {
        QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // resize gives the file its length without writing data; only the size matters to these
        // tests.
        EXPECT_TRUE(file.resize(size));
        return path;
    }

    void answerDialogWith(const QString& path)
    {
        // The runner replaces the real dialog's run, so no window opens; returning a path picks
        // that file.
        m_form->OpenDialog1.setRunner(
            [path](QFileDialog&) -> std::optional<QString> { return path; });
    }

    void cancelDialog()
    {
        // An empty optional acts as the user cancelling.
        m_form->OpenDialog1.setRunner([](QFileDialog&) -> std::optional<QString> { return {}; });
    }

    // Chooses the file through the button and waits for the upload's outcome.
    void uploadThroughButton(const QString& path)
    {
        answerDialogWith(path);
        QSignalSpy ended(m_form.get(), &TForm1::uploadEnded);
        m_form->sButton1->click();
        // An ASSERT in a helper only returns from the helper; the calling test carries on with the
        // failure recorded.
        ASSERT_TRUE(waitFor([&] { return ended.count() == 1; })) << "no outcome";
    }

    std::string linkPrefix() const
    {
        // A Location of /upload/abc123 becomes this prefix followed by abc123.
        return "http://127.0.0.1:" + std::to_string(m_server->port()) + "/";
    }

    QTemporaryDir m_dir;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<TForm1> m_form;
    std::vector<BarState> m_bar;
};

TEST_F(MainWindowTest, TakesItsFullSizeIconOnceDrawn)
{
    // No server is started: this test never uploads.
    makeForm(9);
    TForm1& form = *m_form;
    // Until then the title bar's own sizes stand in: the taskbar asks for the large one.
    EXPECT_FALSE(form.windowIcon().availableSizes().contains(QSize(128, 128)));
    form.show();
    // The large size appears only after show(), once the window has been drawn; waitFor keeps the
    // event loop running until then.
    EXPECT_TRUE(test::waitFor(
        [&] { return form.windowIcon().availableSizes().contains(QSize(128, 128)); }));
}

TEST_F(MainWindowTest, StartsEmptyWithItsLayout)
{
    makeForm(9);
    TForm1& form = *m_form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Tovelin"));
    // The client area inside the program's own frame: a 4-pixel border and a 22-pixel title
    // bar.
    const QSize outer(273 + 8, 81 + 30);
    // 273 plus 4 on each side is 281 wide; 81 plus 4 and 22 above and 4 below is 111 high. Equal
    // minimum and maximum sizes make the window fixed.
    EXPECT_EQ(form.size(), outer);
    EXPECT_EQ(form.minimumSize(), outer);
    EXPECT_EQ(form.maximumSize(), outer);
    ASSERT_NE(form.frame()->clientArea(), nullptr);
    // (4, 26) is the left border, and the top border plus the title bar.
    EXPECT_EQ(form.frame()->clientArea()->geometry(), QRect(4, 26, 273, 81));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(form.windowIcon().isNull());

    EXPECT_TRUE(form.Edit1->text().isEmpty());
    EXPECT_FALSE(form.Edit1->isReadOnly());
    EXPECT_TRUE(form.sLabel2->text().isEmpty());
    EXPECT_EQ(form.sLabel1->text(), QStringLiteral("Размер файла:"));
    EXPECT_EQ(form.sButton1->text(), QStringLiteral("Выбрать"));
    // A new form's bar reads max 100 and position 0.
    EXPECT_EQ(form.ProgressBar1->Max(), 100);
    EXPECT_EQ(form.ProgressBar1->Position(), 0);
    EXPECT_EQ(form.ProgressBar1->value(), 0);

    struct Placed
    {
        QWidget* widget;
        QRect rect;
        int pixelSize; // 0: not fixed here
        bool bold;
    };
    const Placed placed[] = {
        {form.Edit1, {4, 4, 185, 21}, 11, false},
        {form.sButton1, {192, 4, 75, 21}, 11, false},
        {form.ProgressBar1, {4, 36, 265, 17}, 0, false},
        {form.sLabel1, {4, 60, 113, 16}, 13, true},
    };
    for (const auto& p : placed) {
        SCOPED_TRACE(p.widget->objectName().toStdString());
        EXPECT_EQ(p.widget->geometry(), p.rect);
        if (p.pixelSize != 0) {
            EXPECT_EQ(p.widget->font().family(), QStringLiteral("MS Sans Serif"));
            EXPECT_EQ(p.widget->font().pixelSize(), p.pixelSize);
            EXPECT_EQ(p.widget->font().bold(), p.bold);
        }
    }
    // Only the top-left corner is fixed, because the label widens with its text.
    EXPECT_EQ(form.sLabel2->geometry().topLeft(), QPoint(120, 60));
    EXPECT_EQ(form.sLabel2->font().pixelSize(), 13);
    EXPECT_TRUE(form.sLabel2->font().bold());

    QStringList captions;
    for (QAction* item : form.PopupMenu1->actions()) {
        captions << item->text();
    }
    EXPECT_EQ(captions, (QStringList{QStringLiteral("О программе"), QStringLiteral("Свернуть"),
                                     QStringLiteral("Развернуть"), QStringLiteral("Выход"),
                                     QStringLiteral("Последние ссылки")}));
}

TEST_F(MainWindowTest, FontFallsBackToACyrillicSansSerif)
{
    makeForm(9);
    // QFontInfo reports the font actually matched, so the size check holds even where the
    // requested family is missing.
    const QFontInfo shown(m_form->sLabel1->font());
    EXPECT_EQ(shown.pixelSize(), 13);
    // Whatever face is used must carry the Cyrillic caption.
    EXPECT_TRUE(QFontMetrics(m_form->sLabel1->font()).inFont(QChar(u'Р')));
}

TEST_F(MainWindowTest, DialogOffersTheFileTypesAndRemembersTheLastPath)
{
    serve(test::reply(kFound, "Location: /upload/x\r\n"));
    const QString first = makeFile(QStringLiteral("first.bin"), 10);
    std::vector<QStringList> filters;
    std::vector<QString> preselected;
    std::vector<QStringList> startsWith;
    std::vector<QFileDialog::FileMode> modes;
    // Records what the window set on the dialog before each run; the first run picks the file and
    // the second cancels.
    m_form->OpenDialog1.setRunner([&](QFileDialog& dialog) -> std::optional<QString> {
        filters.push_back(dialog.nameFilters());
        preselected.push_back(dialog.selectedNameFilter());
        startsWith.push_back(dialog.selectedFiles());
        modes.push_back(dialog.fileMode());
        return filters.size() == 1 ? std::optional<QString>(first) : std::nullopt;
    });
    BoxAnswerer boxes;
    QSignalSpy ended(m_form.get(), &TForm1::uploadEnded);
    m_form->sButton1->click();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    // The second run comes after the upload has ended, to see what the dialog starts with.
    m_form->sButton1->click();

    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0], (QStringList{"txt (*.txt)", "rar (*.rar)", "zip (*.zip)", "exe (*.exe)",
                                       "All files (*)"}));
    // All files is preselected although it is listed last.
    EXPECT_EQ(preselected[0], QStringLiteral("All files (*)"));
    EXPECT_EQ(modes[0], QFileDialog::AnyFile);
    ASSERT_FALSE(startsWith[1].isEmpty());
    // The second dialog opens with the file chosen last time already selected.
    EXPECT_EQ(startsWith[1].front(), first);
    EXPECT_EQ(preselected[1], QStringLiteral("All files (*)"));
    EXPECT_TRUE(boxes.seen().empty());
}

TEST_F(MainWindowTest, CancellingTheDialogChangesNothing)
{
    serve(test::reply(kFound, "Location: /upload/abc\r\n"));
    BoxAnswerer boxes;
    uploadThroughButton(makeFile(QStringLiteral("a.txt"), 1536));
    const QString link = m_form->Edit1->text();
    const QString size = m_form->sLabel2->text();
    // Snapshots taken after one finished upload; a cancelled dialog must leave all of them as they
    // were.
    const auto bar = m_bar;
    ASSERT_FALSE(link.isEmpty());

    cancelDialog();
    m_form->sButton1->click();
    // Gives a wrongly started upload time to show up before the checks.
    QTest::qWait(100);
    EXPECT_EQ(m_form->Edit1->text(), link);
    EXPECT_EQ(m_form->sLabel2->text(), size);
    EXPECT_EQ(m_bar, bar);
    EXPECT_FALSE(m_form->uploadRunning());
    // Still only the one connection from the first upload.
    EXPECT_EQ(connections(), 1);
    EXPECT_TRUE(boxes.seen().empty());
}

// One file size, whether the window should accept it, and the size label it should show if it
// does.
struct SizeCase
{
    const char* name;
    qint64 bytes;
    bool accepted;
    const char* label; // in the C locale
};

class SizeCheckTest : public MainWindowTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(SizeCheckTest, RefusesOrUploads)
{
    const SizeCase& c = GetParam();
    serve(test::reply(kFound, "Location: /upload/sized\r\n"));
    // Earlier values let a refusal be seen to leave them untouched.
    m_form->sLabel2->setText(QStringLiteral("earlier"));
    m_form->Edit1->setText(QStringLiteral("earlier link"));
    const QString path = makeFile(QString::fromLatin1(c.name), c.bytes);
    BoxAnswerer boxes;
    answerDialogWith(path);
    QSignalSpy ended(m_form.get(), &TForm1::uploadEnded);
    m_form->sButton1->click();

    if (c.accepted) {
        // Up to 30 s, because the largest case sends almost 50 MiB.
        ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 30s));
        EXPECT_EQ(m_form->sLabel2->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(m_form->Edit1->text().toStdString(), linkPrefix() + "sized");
        EXPECT_EQ(connections(), 1);
        // The request body also carries the multipart framing, so it is longer than the file.
        EXPECT_GT(static_cast<std::int64_t>(m_server->records()[0].bodyBytes), c.bytes);
        EXPECT_TRUE(boxes.seen().empty());
        // The label grows with its text.
        EXPECT_GE(m_form->sLabel2->width(), m_form->sLabel2->sizeHint().width());
        return;
    }
    // A refused file gets exactly one box, and nothing else happens.
    ASSERT_EQ(boxes.seen().size(), 1u);
    const auto& box = boxes.seen().front();
    EXPECT_EQ(box.title, QStringLiteral("Tovelin"));
    EXPECT_EQ(box.text, kRefusal);
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The box must be centred on the screen to within 4 pixels, measured as the sum of the x and y
    // offsets.
    EXPECT_LE((box.geometry.center() - screen.center()).manhattanLength(), 4);

    QTest::qWait(100);
    EXPECT_EQ(m_form->sLabel2->text(), QStringLiteral("earlier"));
    EXPECT_EQ(m_form->Edit1->text(), QStringLiteral("earlier link"));
    // No bar change and no connection: the size is checked before any upload starts.
    EXPECT_TRUE(m_bar.empty());
    EXPECT_EQ(connections(), 0);
    EXPECT_FALSE(m_form->uploadRunning());
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeCheckTest,
                         ::testing::Values(SizeCase{"empty", 0, false, ""},
                                           SizeCase{"one_byte", 1, true, "0.0009765625 кб"},
                                           SizeCase{"kilobyte_and_half", 1536, true, "1.5 кб"},
                                           SizeCase{"largest", 51199LL * 1024, true, "51199 кб"},
                                           SizeCase{"one_byte_too_many", 51199LL * 1024 + 1, false,
                                                    ""},
                                           SizeCase{"whole_50_mib", 51200LL * 1024, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, SizeLabelUsesTheLocaleDecimalSeparator)
{
    serve(test::reply(kFound, "Location: /upload/x\r\n"));
    // The Russian locale's comma replaces the point, so 1536 bytes show as 1,5.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    uploadThroughButton(makeFile(QStringLiteral("half.bin"), 1536));
    EXPECT_EQ(m_form->sLabel2->text(), QStringLiteral("1,5 кб"));
}

TEST_F(MainWindowTest, UnopenableNameShowsTheFailureBoxAndChangesNothing)
{
    serve(test::reply(kFound, "Location: /upload/x\r\n"));
    m_form->sLabel2->setText(QStringLiteral("earlier"));
    m_form->Edit1->setText(QStringLiteral("earlier link"));
    const QString folder = m_dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));

    // A missing file and a folder both fail to open. Each gets its own BoxAnswerer, so each
    // iteration sees exactly one box.
    for (const QString& path : {m_dir.filePath(QStringLiteral("missing.txt")), folder}) {
        SCOPED_TRACE(path.toStdString());
        BoxAnswerer boxes;
        answerDialogWith(path);
        m_form->sButton1->click();
        ASSERT_EQ(boxes.seen().size(), 1u);
        const auto& box = boxes.seen().front();
        EXPECT_EQ(box.title, QStringLiteral("Tovelin"));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
        // The text names the path in quotes and ends in exactly one period, never two.
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("Cannot open file \"") + path))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.endsWith(QLatin1Char('.'))) << box.text.toStdString();
        EXPECT_FALSE(box.text.endsWith(QStringLiteral(".."))) << box.text.toStdString();
    }
    QTest::qWait(100);
    EXPECT_EQ(m_form->sLabel2->text(), QStringLiteral("earlier"));
    EXPECT_EQ(m_form->Edit1->text(), QStringLiteral("earlier link"));
    EXPECT_TRUE(m_bar.empty());
    EXPECT_EQ(connections(), 0);
    // The window is still enabled after the failure box.
    EXPECT_TRUE(m_form->isEnabled());
}

// One reply, the link box text before the upload, and what the box must show after it.
struct OutcomeCase
{
    const char* name;
    std::string answer;   // raw bytes the host sends after reading the request
    const char* before;   // link box text before the upload
    std::string expected; // "<prefix>" stands for the link prefix
};

class OutcomeTest : public MainWindowTest, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(OutcomeTest, LinkBoxShowsTheOutcome)
{
    const OutcomeCase& c = GetParam();
    serve(c.answer);
    m_form->Edit1->setText(QString::fromUtf8(c.before));
    uploadThroughButton(makeFile(QStringLiteral("file.txt"), 3000));
    std::string expected = c.expected;
    // rfind at position 0 is a starts-with test; 8 is the length of <prefix>.
    if (expected.rfind("<prefix>", 0) == 0) {
        expected = linkPrefix() + expected.substr(8);
    }
    EXPECT_EQ(m_form->Edit1->text().toStdString(), expected);
    EXPECT_FALSE(m_form->uploadRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"found_gives_link", test::reply(kFound, "Location: /upload/abc123\r\n"), "",
                    "<prefix>abc123"},
        OutcomeCase{"found_replaces_earlier_link", test::reply(kFound, "Location: /upload/new\r\n"),
                    "http://old/link", "<prefix>new"},
        OutcomeCase{"found_without_marker", test::reply(kFound, "Location: /files/x\r\n"), "",
                    "<prefix>/files/x"},
        OutcomeCase{"found_with_a_body", test::reply(kFound, "Location: /upload/b\r\n", "moved"),
                    "", "<prefix>b"},
        OutcomeCase{"not_found_gives_status_line", test::reply("HTTP/1.1 404 Not Found"),
                    "http://old/link", "HTTP/1.1 404 Not Found"},
        OutcomeCase{"success_keeps_the_box", test::reply("HTTP/1.1 200 OK"), "http://old/link",
                    "http://old/link"},
        OutcomeCase{"first_success_leaves_it_empty", test::reply("HTTP/1.1 200 OK"), "", ""},
        OutcomeCase{"closed_without_reply", "", "http://old/link",
                    "Connection Closed Gracefully."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, CookiesOfOneUploadGoWithTheNext)
{
    // Only the first reply sets a cookie; the test then reads what each connection received.
    serveScripts({{Step::readRequest(),
                   Step::send(test::reply(
                       kFound, "Location: /upload/a\r\nSet-Cookie: sid=first; path=/\r\n")),
                   Step::close()},
                  {Step::readRequest(), Step::send(test::reply(kFound, "Location: /upload/b\r\n")),
                   Step::close()}});
    const QString path = makeFile(QStringLiteral("c.txt"), 100);
    uploadThroughButton(path);
    uploadThroughButton(path);
    const auto records = m_server->records();
    ASSERT_EQ(records.size(), 2u);
    std::vector<std::string> heads;
    heads.reserve(records.size());
    for (const test::ConnectionRecord& record : records) {
        // Only the head, up to the blank line, is searched, so body bytes cannot match.
        heads.push_back(record.received.substr(0, record.received.find("\r\n\r\n")));
    }
    // The first request goes out before any cookie exists; the second must carry it.
    EXPECT_EQ(heads[0].find("sid=first"), std::string::npos);
    EXPECT_NE(heads[1].find("Cookie: sid=first"), std::string::npos) << heads[1];
}

TEST_F(MainWindowTest, RefusedConnectionShowsItsMessageNotTheEarlierLink)
{
    std::uint16_t closedPort = 0;
    {
        // Built and destroyed at once; connecting to its port afterwards is expected to be
        // refused.
        const LoopbackServer gone({});
        closedPort = gone.port();
    }
    makeForm(closedPort);
    m_form->Edit1->setText(QStringLiteral("http://earlier/link"));
    answerDialogWith(makeFile(QStringLiteral("f.txt"), 100));
    QSignalSpy ended(m_form.get(), &TForm1::uploadEnded);
    m_form->sButton1->click();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    // The refusal message replaces the earlier link, and the bar never moved.
    EXPECT_EQ(m_form->Edit1->text().toStdString(), socketErrorMessage(kConnectionRefused));
    EXPECT_TRUE(m_bar.empty());
}

// The body a file yields: the part's framing around the file's bytes.
std::int64_t framingOf(const QString& path)
{
    FormDataBody body;
    body.addFilePart("file", QFile::encodeName(path).toStdString(), "application/octet-stream");
    // Body length minus the file's size leaves the part framing, which is built from this same
    // path.
    return body.length() - QFileInfo(path).size();
}

struct BarCase
{
    const char* name;
    std::string answer;
    std::vector<BarState> afterSend; // L stands for the body's length
};

class ProgressTest : public MainWindowTest, public ::testing::WithParamInterface<BarCase>
{
};

TEST_P(ProgressTest, BarFollowsSendThenReply)
{
    const BarCase& c = GetParam();
    serve(c.answer);
    constexpr int kBody = 40000;
    // Created with one byte so the path exists for framingOf, then resized so the whole body is
    // exactly kBody bytes.
    const QString path = makeFile(QStringLiteral("forty.bin"), 1);
    ASSERT_TRUE(QFile(path).resize(kBody - framingOf(path)));

    uploadThroughButton(path);
    // For a 40000-byte body: a reset to 100 and 0, then max 40000, one step at 32768, then all
    // 40000 sent; the reply's own steps follow.
    std::vector<BarState> expected = {{100, 0}, {kBody, 0}, {kBody, 32768}, {kBody, kBody}};
    expected.insert(expected.end(), c.afterSend.begin(), c.afterSend.end());
    EXPECT_EQ(m_bar, expected);
    // A bar whose max is 0 shows 0 whatever its position.
    EXPECT_EQ(m_form->ProgressBar1->value(),
              m_form->ProgressBar1->Max() == 0 ? 0 : m_form->ProgressBar1->Position());
}

// With a 10-byte reply body the position drops to 0 at 40000, then the max becomes 10 and the
// position rises to 10. An HTTP/1.0 reply without a Content-Length is read until close, so the max
// stays 0 while the position counts its 3 bytes.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ProgressTest,
    ::testing::Values(
        BarCase{"found_without_body", test::reply(kFound, "Location: /upload/x\r\n"), {}},
        BarCase{"found_with_ten_bytes",
                test::reply(kFound, "Location: /upload/x\r\n", "0123456789"),
                {{40000, 0}, {10, 0}, {10, 10}}},
        BarCase{"read_until_close", "HTTP/1.0 200 OK\r\n\r\nabc", {{40000, 0}, {0, 0}, {0, 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, WindowStaysLiveThroughALongSend)
{
    // 50 MiB through a reader that takes 64 KiB every 4 ms: several seconds of sending.
    serveScripts({{Step::readRequestSlowly(65536, 4ms),
                   Step::send(test::reply(kFound, "Location: /upload/big\r\n")), Step::close()}});
    m_form->show();
    // The largest accepted size: about 800 reads of 64 KiB, so at least some 3.2 s of 4 ms pauses.
    const QString path = makeFile(QStringLiteral("big.bin"), 51199LL * 1024);
    answerDialogWith(path);

    QElapsedTimer clock;
    std::vector<qint64> ticks;
    QTimer timer;
    timer.setInterval(10);
    // A 10 ms timer records when it fires; the gaps between ticks show how long the event loop was
    // held up.
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });

    struct PaintCounter : QObject
    {
        int paints = 0;
        // Counts the bar's paints without consuming any event.
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    m_form->ProgressBar1->installEventFilter(&counter);

    QSignalSpy ended(m_form.get(), &TForm1::uploadEnded);
    clock.start();
    timer.start();
    m_form->sButton1->click();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 120s));
    const qint64 total = clock.elapsed();
    timer.stop();

    EXPECT_EQ(m_form->Edit1->text().toStdString(), linkPrefix() + "big");
    // A send shorter than a second would let a stalled loop go unnoticed.
    ASSERT_GT(total, 1000) << "the reader was not slow enough to tell anything";
    ASSERT_FALSE(ticks.empty());
    qint64 longest = ticks.front();
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        longest = std::max(longest, ticks[i] - ticks[i - 1]);
    }
    // The first tick is measured from the start and the gap after the last tick counts too, so a
    // stall at either end is caught.
    longest = std::max(longest, total - ticks.back());
    EXPECT_LT(longest, 500) << "the event loop stood still";
    // At least one tick per 100 ms on average, a tenth of the timer's rate.
    EXPECT_GT(static_cast<qint64>(ticks.size()), total / 100);
    EXPECT_GT(counter.paints, 10) << "the bar was not repainted during the send";
    // More than 1000 gauge updates over the send.
    EXPECT_GT(m_bar.size(), 1000u);
}

// A host that takes the head and then reads nothing more, its receive buffer small: the
// client's send fills every buffer and blocks.
constexpr int kSmallReceiveBuffer = 4096;

TEST_F(MainWindowTest, NewFileSupersedesAnUploadWhoseSendIsBlocked)
{
    // Connection 0 reads only the head and then holds; later connections answer normally. The
    // small receive buffer makes the 40 MiB send stall soon.
    serveScripts({{Step::readHead(), Step::hold()},
                  {Step::readRequest(),
                   Step::send(test::reply(kFound, "Location: /upload/second\r\n")), Step::close()}},
                 kSmallReceiveBuffer);
    // True once the server has seen the first connection close.
    const auto firstClosed = [this] {
        const auto records = m_server->records();
        return !records.empty() && records[0].peerClosed;
    };
    QSignalSpy ended(m_form.get(), &TForm1::uploadEnded);
    QSignalSpy linkChanges(m_form->Edit1, &QLineEdit::textChanged);

    answerDialogWith(makeFile(QStringLiteral("first.bin"), qint64{40} * 1024 * 1024));
    m_form->sButton1->click();
    ASSERT_TRUE(waitFor([&] { return connections() == 1; }));
    // Waits until the server's unread bytes stop growing, meaning the window's send is stuck.
    ASSERT_TRUE(waitFor([&] { return m_server->records()[0].sendBlocked; }, 10s))
        << "the first upload's send never blocked";
    EXPECT_TRUE(m_form->uploadRunning());
    // Stalled short of the end.
    EXPECT_LT(m_form->ProgressBar1->Position(), m_form->ProgressBar1->Max());

    // The dialog cancelled during the upload leaves it running.
    cancelDialog();
    // Cancelling the dialog during the upload neither stops it nor closes its connection.
    m_form->sButton1->click();
    EXPECT_TRUE(m_form->uploadRunning());
    QTest::qWait(100);
    EXPECT_FALSE(firstClosed());

    answerDialogWith(makeFile(QStringLiteral("second.bin"), 2000));
    // Choosing a second file replaces the stuck upload.
    m_form->sButton1->click();
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    // Extra time to catch a late uploadEnded from the replaced upload.
    QTest::qWait(200);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(m_form->Edit1->text().toStdString(), linkPrefix() + "second");
    // Exactly one change to the link box: the replaced upload wrote nothing into it.
    EXPECT_EQ(linkChanges.count(), 1);
    EXPECT_EQ(connections(), 2);
    EXPECT_TRUE(firstClosed());
    const auto records = m_server->records();
    // The first connection closed no later than the second was accepted, so the two never
    // overlapped.
    EXPECT_LE(records[0].peerClosedAt, records[1].acceptedAt) << "two posts were under way at once";
    EXPECT_FALSE(m_form->uploadRunning());
}

TEST_F(MainWindowTest, ClosingCancelsAnUploadWhoseSendIsBlocked)
{
    // A single script: every connection takes the head and then holds.
    serveScripts({{Step::readHead(), Step::hold()}}, kSmallReceiveBuffer);
    answerDialogWith(makeFile(QStringLiteral("hung.bin"), qint64{40} * 1024 * 1024));
    m_form->show();
    QSignalSpy closed(m_form.get(), &TForm1::closed);
    QSignalSpy ended(m_form.get(), &TForm1::uploadEnded);
    m_form->sButton1->click();
    ASSERT_TRUE(waitFor([&] { return connections() == 1; }));
    ASSERT_TRUE(waitFor([&] { return m_server->records()[0].sendBlocked; }, 10s))
        << "the send never blocked";
    EXPECT_LT(m_form->ProgressBar1->Position(), m_form->ProgressBar1->Max());
    // Triggered while the send is stuck: the test expects closed at once, a hidden window, the
    // connection closed within 2 s, and no uploadEnded.
    m_form->N4->trigger();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_TRUE(waitFor([&] { return m_server->records()[0].peerClosed; }, 2s));
    QTest::qWait(100);
    EXPECT_EQ(ended.count(), 0);
}

TEST_F(MainWindowTest, DropOfOneLocalFileUploadsIt)
{
    serve(test::reply(kFound, "Location: /upload/dropped\r\n"));
    const QString file = makeFile(QStringLiteral("drop.txt"), 2048);
    const QString other = makeFile(QStringLiteral("other.txt"), 2048);
    const QString folder = m_dir.filePath(QStringLiteral("dir"));
    ASSERT_TRUE(QDir().mkdir(folder));

    struct DragCase
    {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
    };
    // Drag enter is accepted only for exactly one local file; two files, a folder, a web address
    // or no URL at all are refused.
    const DragCase cases[] = {
        {"one file", {QUrl::fromLocalFile(file)}, true},
        {"two files", {QUrl::fromLocalFile(file), QUrl::fromLocalFile(other)}, false},
        {"a folder", {QUrl::fromLocalFile(folder)}, false},
        {"a web address", {QUrl(QStringLiteral("http://example.invalid/a.txt"))}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setUrls(c.urls);
        // The event is sent straight to the form; its accepted flag afterwards is what the form
        // decided.
        QDragEnterEvent enter(QPoint(100, 70), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(m_form.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
    }

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    QSignalSpy ended(m_form.get(), &TForm1::uploadEnded);
    QDropEvent drop(QPointF(100, 70), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_form.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    // 2048 bytes are 2 KiB, shown without a fraction.
    EXPECT_EQ(m_form->sLabel2->text(), QStringLiteral("2 кб"));
    EXPECT_EQ(m_form->Edit1->text().toStdString(), linkPrefix() + "dropped");
    // The link box takes no drops itself, so a drop over it goes on to the form.
    EXPECT_FALSE(m_form->Edit1->acceptDrops());
}

TEST_F(MainWindowTest, HandedFileIsCheckedAndUploadedLikeAChosenOne)
{
    serve(test::reply(kFound, "Location: /upload/handed\r\n"));
    // Hidden first, to show that a handed file brings the window back even when it is refused.
    m_form->hide();
    BoxAnswerer boxes;
    m_form->uploadHandedFile(makeFile(QStringLiteral("empty.txt"), 0));
    EXPECT_TRUE(m_form->isVisible());
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen().front().text, kRefusal);
    EXPECT_EQ(connections(), 0);

    QSignalSpy ended(m_form.get(), &TForm1::uploadEnded);
    m_form->uploadHandedFile(makeFile(QStringLiteral("full.txt"), 1536));
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
    EXPECT_EQ(m_form->Edit1->text().toStdString(), linkPrefix() + "handed");
    EXPECT_EQ(m_form->sLabel2->text(), QStringLiteral("1.5 кб"));
}

// A new link goes to the clipboard unless that is turned off, and to the recent links
// either way; a failure goes to neither.
TEST_F(MainWindowTest, NewLinkGoesToTheClipboardAndTheRecentLinks)
{
    // Each pass builds a fresh server and form through serveScripts.
    for (const bool copyLink : {true, false}) {
        SCOPED_TRACE(copyLink ? "copy-link on" : "copy-link off");
        // Scripts in connection order: two links, then a 500 failure.
        serveScripts(
            {{Step::readRequest(), Step::send(test::reply(kFound, "Location: /upload/one\r\n")),
              Step::close()},
             {Step::readRequest(), Step::send(test::reply(kFound, "Location: /upload/two\r\n")),
              Step::close()},
             {Step::readRequest(), Step::send(test::reply("HTTP/1.1 500 Oops")), Step::close()}});
        m_form->setCopyLink(copyLink);
        // A known clipboard text shows whether a link replaced it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        EXPECT_FALSE(m_form->N5->isEnabled());
        uploadThroughButton(makeFile(QStringLiteral("one.txt"), 3));
        uploadThroughButton(makeFile(QStringLiteral("two.txt"), 3));
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
                  copyLink ? linkPrefix() + "two" : "before");
        // The 500 reply changes the link box but neither the clipboard nor the recent links.
        uploadThroughButton(makeFile(QStringLiteral("three.txt"), 3));
        EXPECT_NE(m_form->Edit1->text().toStdString(), linkPrefix() + "two");
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
                  copyLink ? linkPrefix() + "two" : "before");

        EXPECT_TRUE(m_form->N5->isEnabled());
        QStringList captions;
        for (const QAction* item : m_form->PopupMenu2->actions()) {
            captions << item->text();
        }
        // Newest first, and the failure is not listed.
        EXPECT_EQ(captions, (QStringList{QStringLiteral("two.txt"), QStringLiteral("one.txt")}));
        // Picking the oldest entry copies its link even with copy-link turned off.
        m_form->PopupMenu2->actions().back()->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), linkPrefix() + "one");
    }
}

TEST_F(MainWindowTest, DroppedEmptyFileIsRefusedLikeAChosenOne)
{
    serve(test::reply(kFound, "Location: /upload/x\r\n"));
    QMimeData data;
    // The empty file is accepted on drag enter; its size is checked only on the drop.
    data.setUrls({QUrl::fromLocalFile(makeFile(QStringLiteral("empty.txt"), 0))});
    BoxAnswerer boxes;
    QDragEnterEvent enter(QPoint(100, 70), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_form.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 70), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_form.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Waited for, since the box may appear after the drop event has returned.
    ASSERT_TRUE(waitFor([&] { return boxes.seen().size() == 1; }));
    EXPECT_EQ(boxes.seen().front().text, kRefusal);
    EXPECT_EQ(connections(), 0);
}

TEST_F(MainWindowTest, RightClickOutsideTheLinkBoxOpensTheWindowMenu)
{
    makeForm(9);
    m_form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
    // A right-click on any of these opens PopupMenu1 at the click's global position.
    const std::pair<const char*, QWidget*> targets[] = {
        {"background", m_form->frame()->clientArea()},
        {"label", m_form->sLabel1},
        {"button", m_form->sButton1},
        {"bar", m_form->ProgressBar1},
    };
    for (const auto& [name, widget] : targets) {
        SCOPED_TRACE(name);
        const QPoint at(3, 3);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &event);
        ASSERT_TRUE(waitFor([&] { return m_form->PopupMenu1->isVisible(); }, 2s));
        EXPECT_EQ(m_form->PopupMenu1->pos(), widget->mapToGlobal(at));
        // Hidden so that the next target's wait sees a new showing.
        m_form->PopupMenu1->hide();
    }

    // The title bar answers with the window menu.
    const QPoint onTitle(100, 10);
    // y 10 lies in the title bar, which spans y 4 to 25 below the 4-pixel border.
    QContextMenuEvent onTitleEvent(QContextMenuEvent::Mouse, onTitle, m_form->mapToGlobal(onTitle));
    QApplication::sendEvent(m_form.get(), &onTitleEvent);
    ASSERT_TRUE(waitFor([&] { return m_form->frame()->windowMenu()->isVisible(); }, 2s));
    EXPECT_FALSE(m_form->PopupMenu1->isVisible());
    m_form->frame()->windowMenu()->hide();

    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3),
                            m_form->Edit1->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(m_form->Edit1, &event);
    QMenu* editMenu = nullptr;
    // The link box's own menu is whichever other top-level menu becomes visible.
    ASSERT_TRUE(waitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<QMenu*>(w);
                if (menu != nullptr && menu != m_form->PopupMenu1 &&
                    menu != m_form->frame()->windowMenu() && menu->isVisible()) {
                    editMenu = menu;
                }
            }
            return editMenu != nullptr;
        },
        2s));
    EXPECT_FALSE(m_form->PopupMenu1->isVisible());
    // Closed so that it does not stay open into later tests.
    editMenu->close();
}

TEST_F(MainWindowTest, WindowCommands)
{
    makeForm(9);
    // The about-window factory returns this local widget, so its visibility can be checked.
    QWidget about;
    m_form->setAboutWindow([&about] { return &about; });
    m_form->show();
    QSignalSpy closed(m_form.get(), &TForm1::closed);

    m_form->N1->trigger();
    EXPECT_TRUE(about.isVisible());
    m_form->N2->trigger();
    EXPECT_FALSE(m_form->isVisible());
    m_form->N2->trigger();
    EXPECT_FALSE(m_form->isVisible());
    m_form->N3->trigger();
    EXPECT_TRUE(m_form->isVisible());

    m_form->showMinimized();
    ASSERT_TRUE(m_form->isMinimized());
    m_form->N3->trigger();
    EXPECT_FALSE(m_form->isMinimized());
    EXPECT_TRUE(m_form->isVisible());

    m_form->N2->trigger();
    // The window is already hidden here; closed must still fire once.
    m_form->N4->trigger();
    EXPECT_EQ(closed.count(), 1);
}

} // namespace
} // namespace tovelin
