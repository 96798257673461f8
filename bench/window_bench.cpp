// Figures for the window program:
// 1. start-up to the first paint of the real main window, beside a minimal Qt Widgets
//    program of the same shape, both started as fresh processes in the same run, and where
//    each one's time goes: each step of its start timed in a fresh process, the steps the
//    two share under the same names;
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
#include <QFontDatabase>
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

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// "painted", then the processor time the process has used so far, in milliseconds.
void printPainted()
{
    std::printf("painted %.3f\n", processCpuMs());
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

// The minimal program's window: the main window's controls at their places, with the
// toolkit's own look and font.
void makeMinimalWindow(QWidget& window)
{
    window.setWindowTitle(QStringLiteral("Tovelin"));
    window.setFixedSize(273, 81);
    (new QLineEdit(&window))->setGeometry(4, 4, 185, 21);
    (new QPushButton(QStringLiteral("Выбрать"), &window))->setGeometry(192, 4, 75, 21);
    (new QProgressBar(&window))->setGeometry(4, 36, 265, 17);
    (new QLabel(QStringLiteral("Размер файла:"), &window))->setGeometry(4, 60, 113, 16);
    (new QLabel(&window))->setGeometry(120, 60, 0, 16);
}

int runMinimalChild()
{
    QWidget window;
    makeMinimalWindow(window);
    FirstPaint watcher(&window);
    window.show();
    return QApplication::exec();
}

// Times the steps of a start in a child process and prints one "name=ms" line for each,
// in their order.
class StepTimes
{
public:
    template <typename Work> void step(const char* name, const Work& work)
    {
        QElapsedTimer clock;
        clock.start();
        work();
        add(name, static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    void add(const char* name, double ms) { m_lines.emplace_back(name, ms); }
    // Shows `window` and times its first paint, then what the loop ran after the paint
    // before it ended: the work the program put off until then.
    void firstPaint(QWidget& window)
    {
        QElapsedTimer clock;
        clock.start();
        double painted = 0;
        {
            FirstPaint watcher(&window,
                               [&] { painted = static_cast<double>(clock.nsecsElapsed()) / 1e6; });
            window.show();
            QApplication::exec();
            QCoreApplication::processEvents();
        }
        add("first paint", painted);
        add("after the first paint", static_cast<double>(clock.nsecsElapsed()) / 1e6 - painted);
    }
    void print() const
    {
        for (const auto& [name, ms] : m_lines) {
            std::printf("%s=%.3f\n", name, ms);
        }
    }

private:
    std::vector<std::pair<const char*, double>> m_lines;
};

// Text in both scripts the windows show.
const QString kSample = QStringLiteral("Размер файла: Tovelin");

// Lays out `text` in `font`, which loads the font's faces for each script in it.
void useFont(const QFont& font, const QString& text)
{
    (void)QFontMetrics(font).horizontalAdvance(text);
}

// The face list both programs read first, then whatever the program itself adds.
void listFaces()
{
    (void)QFontDatabase::families();
}

// The window program's start, step by step in its order. Faces, icons and the tray are
// timed on their own first, so the main window's step is what remains of it.
int runRealStepsChild()
{
    StepTimes times;
    times.step("style", [] { tovelin::skin::installSkin(); });
    times.step("translations", [] { tovelin::installToolkitTranslations(); });
    times.step("face list", listFaces);
    // The link box lays out its empty text in the toolkit's face before it takes the window's.
    times.step("toolkit face", [] { useFont(QApplication::font(), kSample); });
    times.step("window faces", [] {
        useFont(tovelin::windowFont(11), kSample);
        useFont(tovelin::windowFont(11, true), kSample);
        useFont(tovelin::windowFont(13, true), kSample);
    });
    times.step("body texture", [] { tovelin::skin::bodyTexture(1.0); });
    times.step("title icon", [] { tovelin::titleIconImage().pixmap(16, 16); });
    times.step("tray icon", [] {
        QMenu menu;
        tovelin::TrayIcon tray(&menu);
    });
    std::optional<tovelin::TForm1> form;
    times.step("main window",
               [&] { form.emplace(*tovelin::Endpoint::parse("http://127.0.0.1:9/upload/")); });
    times.firstPaint(*form);
    times.step("window icon (after the first paint)",
               [&] { form->setWindowIcon(tovelin::windowIconImage()); });
    times.step("tray picture (after the first paint)", [] { (void)tovelin::trayIconImage(); });
    times.step("program icon (after the first paint)",
               [] { QGuiApplication::setWindowIcon(tovelin::programIconImage()); });
    std::optional<tovelin::TForm2> about;
    times.step("About window (on first use)", [&] { about.emplace(); });
    times.print();
    return 0;
}

// The minimal program's start in the same steps, where it has them.
int runMinimalStepsChild()
{
    StepTimes times;
    times.step("face list", listFaces);
    times.step("toolkit face",
               [] { useFont(QApplication::font(), QStringLiteral("Размер файла: Tovelin")); });
    QWidget window;
    times.step("main window", [&] { makeMinimalWindow(window); });
    times.firstPaint(window);
    times.print();
    return 0;
}

// A child's start to its first paint: the time from starting it to its "painted" line, and
// the processor time it had used by then, which waits on neither the other processes of a
// busy machine nor the display server.
struct StartTimes
{
    double wallMs;
    double processorMs;
};

std::optional<StartTimes> timeChild(const QString& self, const char* mode)
{
    QProcess child;
    // The child's warnings go straight to the terminal: read here, each line woke this
    // process in the middle of the child's start, where it took the child's processor for
    // a millisecond or two that the figure then charged to the child.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(self, {QStringLiteral("--child"), QString::fromLatin1(mode)});
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(10000)) {
            return std::nullopt;
        }
    }
    const double took = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const QString line = QString::fromUtf8(child.readLine()).trimmed();
    child.waitForFinished(10000);
    bool read = false;
    const double processor = line.section(QLatin1Char(' '), 1, 1).toDouble(&read);
    if (!read) {
        return std::nullopt;
    }
    return StartTimes{took, processor};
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
    std::vector<StartTimes> real;
    std::vector<StartTimes> minimal;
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
    const auto medianOf = [](const std::vector<StartTimes>& runs, double StartTimes::*figure) {
        std::vector<double> values;
        values.reserve(runs.size());
        for (const StartTimes& run : runs) {
            values.push_back(run.*figure);
        }
        return median(std::move(values));
    };
    const double realMedian = medianOf(real, &StartTimes::wallMs);
    const double minimalMedian = medianOf(minimal, &StartTimes::wallMs);
    std::printf("start-up to first paint, median of %d: window program %.1f ms, minimal "
                "program %.1f ms, ratio %.2f (aim: at most 1.15)\n",
                kStartRounds, realMedian, minimalMedian, realMedian / minimalMedian);
    const double realProcessor = medianOf(real, &StartTimes::processorMs);
    const double minimalProcessor = medianOf(minimal, &StartTimes::processorMs);
    std::printf("processor time to first paint, median of %d: window program %.1f ms, minimal "
                "program %.1f ms, ratio %.2f (the steadier figure where other work shares "
                "the processors)\n",
                kStartRounds, realProcessor, minimalProcessor, realProcessor / minimalProcessor);
}

// Each step of a start, the median over fresh processes of `mode`.
void benchSteps(const QString& self, const char* mode, const char* program)
{
    // The steps in the order the child reported them.
    std::vector<std::pair<QString, std::vector<double>>> took;
    for (int round = 0; round < kStartRounds; ++round) {
        QProcess child;
        child.start(self, {QStringLiteral("--child"), QString::fromLatin1(mode)});
        if (!child.waitForFinished(10000)) {
            std::printf("start-up steps of the %s: the child did not finish\n", program);
            return;
        }
        const QStringList lines =
            QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const auto equals = line.lastIndexOf(QLatin1Char('='));
            if (equals < 0) {
                continue;
            }
            const QString name = line.left(equals);
            auto found = std::find_if(took.begin(), took.end(),
                                      [&](const auto& entry) { return entry.first == name; });
            if (found == took.end()) {
                found = took.insert(took.end(), {name, {}});
            }
            found->second.push_back(line.mid(equals + 1).toDouble());
        }
    }
    std::printf("where the %s's start goes, median of %d, ms:", program, kStartRounds);
    for (std::size_t i = 0; i < took.size(); ++i) {
        std::printf(" %s %.2f%s", took[i].first.toUtf8().constData(), median(took[i].second),
                    i + 1 < took.size() ? "," : "");
    }
    std::printf("\n");
}

// False when a round did not upload the whole file: its figures would measure nothing.
bool benchUpload(TimedApplication& application)
{
    tovelin::test::ServerOptions options;
    options.keepReceived = std::size_t{64} * 1024;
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
            return runRealStepsChild();
        }
        if (args[2] == QStringLiteral("minimal-steps")) {
            return runMinimalStepsChild();
        }
        return args[2] == QStringLiteral("real") ? runRealChild() : runMinimalChild();
    }
    benchStartUp(QCoreApplication::applicationFilePath());
    // Steps of the same name compare: the window program's extra time is in the steps the
    // minimal one lacks and in what its shared steps take beyond the minimal one's.
    benchSteps(QCoreApplication::applicationFilePath(), "steps", "window program");
    benchSteps(QCoreApplication::applicationFilePath(), "minimal-steps", "minimal program");
    return benchUpload(application) ? 0 : 1;
}
