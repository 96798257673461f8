// Figures for the window program:
// 1. start-up to the first paint of the real main window, beside a minimal Qt Widgets
//    program of the same shape, both started as fresh processes in the same run, and where
//    the window program's time goes: each step of its start timed in a fresh process;
// 2. the longest stall of the event loop and the peak growth of the resident set while a
//    50 MiB file is uploaded to a loopback sink, and beside the stall the longest processor
//    time the GUI thread spent on one event: a stall far above that is time the thread was
//    not running (another process had the processor, or the display server was slow to
//    answer a paint), not work of the program.
// Runs under whatever Qt platform is set; offscreen when none is.
#include "app/window_program.h"
#include "tests/support/loopback_server.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/app_icons.h"
#include "ui/skin/body_texture.h"
#include "ui/skin/skin_style.h"
#include "ui/toolkit_translations.h"
#include "ui/tray_icon.h"
#include "ui/window_font.h"
#include "upload/http/endpoint.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace {

using namespace std::chrono_literals;

constexpr int kStartRounds = 15;
constexpr int kUploadRounds = 3;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The application, timing the processor time of each event it delivers while asked to.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!m_timing) {
            return QApplication::notify(receiver, event);
        }
        const double start = threadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        m_longest = std::max(m_longest, threadCpuMs() - start);
        return handled;
    }

    void startTiming()
    {
        m_longest = 0;
        m_timing = true;
    }
    // The longest processor time of one event since startTiming().
    double stopTiming()
    {
        m_timing = false;
        return m_longest;
    }

private:
    bool m_timing = false;
    double m_longest = 0;
};

void printPainted()
{
    std::puts("painted");
    std::fflush(stdout);
}

// Runs `painted` (by default: prints "painted") once `window` has had its first paint, then
// ends the loop. It watches from the application, where the filter installed last sees
// each event first, so it runs before whatever the program put off until that paint.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget* window, std::function<void()> painted = printPainted)
        : m_window(window), m_painted(std::move(painted))
    {
        qApp->installEventFilter(this);
    }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    FirstPaint(const FirstPaint&) = delete;
    FirstPaint& operator=(const FirstPaint&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, this, [this] {
                m_painted();
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    QObject* m_window;
    std::function<void()> m_painted;
    bool m_seen = false;
};

int runRealChild()
{
    const auto endpoint = tovelin::Endpoint::parse("http://127.0.0.1:9/upload/");
    std::optional<FirstPaint> watcher;
    return tovelin::runWindowProgram(*endpoint,
                                     [&](tovelin::TForm1& form) { watcher.emplace(&form); });
}

int runMinimalChild()
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tovelin"));
    window.setFixedSize(273, 81);
    (new QLineEdit(&window))->setGeometry(4, 4, 185, 21);
    (new QPushButton(QStringLiteral("Выбрать"), &window))->setGeometry(192, 4, 75, 21);
    (new QProgressBar(&window))->setGeometry(4, 36, 265, 17);
    (new QLabel(QStringLiteral("Размер файла:"), &window))->setGeometry(4, 60, 113, 16);
    (new QLabel(&window))->setGeometry(120, 60, 0, 16);
    FirstPaint watcher(&window);
    window.show();
    return QApplication::exec();
}

// The steps of the window program's start, in its order, each timed. Prints one
// "name=ms" line per step.
// Fonts, icons and the tray are timed on their own first, so the main window's step is
// what remains of it.
constexpr const char* kSteps[] = {"style",
                                  "translations",
                                  "fonts",
                                  "body texture",
                                  "window icon",
                                  "tray icon",
                                  "main window",
                                  "first paint",
                                  "tray icon shown (after the first paint)",
                                  "program icon (after the first paint)",
                                  "About window (on first use)"};

int runStepsChild()
{
    QElapsedTimer clock;
    std::vector<double> took;
    const auto step = [&](const auto& work) {
        clock.start();
        work();
        took.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    };
    step([] { tovelin::skin::installSkin(); });
    step([] { tovelin::installToolkitTranslations(); });
    step([] {
        QFontMetrics(tovelin::windowFont(11)).height();
        QFontMetrics(tovelin::windowFont(13, true)).height();
    });
    step([] { tovelin::skin::bodyTexture(1.0); });
    step([] { tovelin::windowIconImage().pixmap(16, 16); });
    step([] {
        QMenu menu;
        tovelin::TrayIcon tray(&menu);
    });
    std::optional<tovelin::TForm1> form;
    step([&] { form.emplace(*tovelin::Endpoint::parse("http://127.0.0.1:9/upload/")); });
    // The paint, then what the loop ran after it before it ended.
    clock.start();
    double painted = 0;
    {
        FirstPaint watcher(&*form,
                           [&] { painted = static_cast<double>(clock.nsecsElapsed()) / 1e6; });
        form->show();
        QApplication::exec();
        QCoreApplication::processEvents();
    }
    took.push_back(painted);
    took.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6 - painted);
    step([] { QGuiApplication::setWindowIcon(tovelin::programIconImage()); });
    std::optional<tovelin::TForm2> about;
    step([&] { about.emplace(); });
    for (std::size_t i = 0; i < took.size(); ++i) {
        std::printf("%s=%.3f\n", kSteps[i], took[i]);
    }
    return 0;
}

// Milliseconds from starting the child to its "painted" line.
std::optional<double> timeChild(const QString& self, const char* mode)
{
    QProcess child;
    QElapsedTimer clock;
    clock.start();
    child.start(self, {QStringLiteral("--child"), QString::fromLatin1(mode)});
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(10000)) {
            return std::nullopt;
        }
    }
    const double took = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    child.waitForFinished(10000);
    return took;
}

// Hands the file to the window as a drop, the way that skips the file dialog.
void dropFile(tovelin::TForm1& form, const QString& path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(100, 70), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QDropEvent drop(QPointF(100, 70), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long residentKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

void benchStartUp(const QString& self)
{
    std::vector<double> real;
    std::vector<double> minimal;
    for (int round = 0; round < kStartRounds; ++round) {
        const auto a = timeChild(self, "real");
        const auto b = timeChild(self, "minimal");
        if (!a || !b) {
            std::puts("start-up: a child did not paint");
            return;
        }
        real.push_back(*a);
        minimal.push_back(*b);
    }
    const double realMedian = median(real);
    const double minimalMedian = median(minimal);
    std::printf("start-up to first paint, median of %d: window program %.1f ms, minimal "
                "program %.1f ms, ratio %.2f (aim: at most 1.15)\n",
                kStartRounds, realMedian, minimalMedian, realMedian / minimalMedian);
}

// Each step of the start, the median over fresh processes.
void benchSteps(const QString& self)
{
    constexpr std::size_t kCount = std::size(kSteps);
    std::vector<std::vector<double>> took(kCount);
    for (int round = 0; round < kStartRounds; ++round) {
        QProcess child;
        child.start(self, {QStringLiteral("--child"), QStringLiteral("steps")});
        if (!child.waitForFinished(10000)) {
            std::puts("start-up steps: the child did not finish");
            return;
        }
        const QStringList lines =
            QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (std::size_t i = 0; i < kCount; ++i) {
            const QString prefix = QString::fromLatin1(kSteps[i]) + QLatin1Char('=');
            for (const QString& line : lines) {
                if (line.startsWith(prefix)) {
                    took[i].push_back(line.mid(prefix.size()).toDouble());
                }
            }
        }
    }
    std::printf("where the window program's start goes, median of %d, ms:", kStartRounds);
    for (std::size_t i = 0; i < kCount; ++i) {
        std::printf(" %s %.2f%s", kSteps[i], took[i].empty() ? -1.0 : median(took[i]),
                    i + 1 < kCount ? "," : "\n");
    }
}

// False when a round did not upload the whole file: its figures would measure nothing.
bool benchUpload(TimedApplication& application)
{
    tovelin::test::ServerOptions options;
    options.keepReceived = 64 * 1024;
    // Every round's connection gets the same answer.
    options.repeatLastScript = true;
    tovelin::test::LoopbackServer sink({{tovelin::test::Step::readRequest(),
                                         tovelin::test::Step::send(tovelin::test::reply(
                                             "HTTP/1.1 302 Found", "Location: /upload/x\r\n")),
                                         tovelin::test::Step::close()}},
                                       options);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    constexpr qint64 kFileBytes = 51199LL * 1024;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(kFileBytes)) {
            std::puts("upload: cannot make the file");
            return false;
        }
    }
    tovelin::TForm1 form(
        *tovelin::Endpoint::parse("http://127.0.0.1:" + std::to_string(sink.port()) + "/upload/"));
    form.show();
    QTest::qWait(200);

    for (int round = 0; round < kUploadRounds; ++round) {
        QSignalSpy ended(&form, &tovelin::TForm1::uploadEnded);
        const long baseline = residentKib();
        long peak = baseline;
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
            peak = std::max(peak, residentKib());
        });
        clock.start();
        tick.start();
        application.startTiming();
        // A plain event loop, as the program runs it, until the outcome is in.
        QEventLoop loop;
        QObject::connect(&form, &tovelin::TForm1::uploadEnded, &loop, &QEventLoop::quit);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        QTimer::singleShot(0, &form, [&] { dropFile(form, path); });
        loop.exec();
        const double longestWork = application.stopTiming();
        if (ended.count() != 1) {
            std::puts("upload: no outcome");
            return false;
        }
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        tick.stop();
        // The sink's own count of what arrived: the body holds the file and its form parts.
        const auto index = static_cast<std::size_t>(round);
        const bool served = sink.waitFinished(index + 1);
        const auto records = sink.records();
        const std::uint64_t body = records.size() > index ? records[index].bodyBytes : 0;
        if (!served || body < static_cast<std::uint64_t>(kFileBytes) ||
            !records[index].requestComplete) {
            std::printf("upload round %d FAILED: the sink received %llu body bytes, the file "
                        "has %lld; the window shows \"%s\"\n",
                        round + 1, static_cast<unsigned long long>(body), kFileBytes,
                        form.Edit1->text().toUtf8().constData());
            return false;
        }
        std::printf("upload of 50 MiB to a loopback sink, round %d: %.2f s, longest event-loop "
                    "stall %.1f ms (aim: 20; longest work of one event %.1f ms), peak resident "
                    "growth %.2f MiB (aim: 2), the sink received %.2f MiB of body\n",
                    round + 1, seconds, static_cast<double>(longest) / 1e6, longestWork,
                    static_cast<double>(peak - baseline) / 1024.0,
                    static_cast<double>(body) / (1024.0 * 1024.0));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TimedApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == QStringLiteral("--child")) {
        if (args[2] == QStringLiteral("steps")) {
            return runStepsChild();
        }
        return args[2] == QStringLiteral("real") ? runRealChild() : runMinimalChild();
    }
    benchStartUp(QCoreApplication::applicationFilePath());
    benchSteps(QCoreApplication::applicationFilePath());
    return benchUpload(application) ? 0 : 1;
}
