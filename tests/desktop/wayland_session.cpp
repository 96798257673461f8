/*
 * Starts a headless weston on a private runtime folder with a generated shell config, and reports
 * an error unless its socket appears and the background colour shows at the screen's centre within
 * 15 s each. Programs started here get an environment built from that folder and socket, so they
 * reach this compositor. grabScreen runs weston-screenshooter in a fresh temporary folder and
 * loads the image it leaves there. framedWindows scans such a shot for the border's two outer
 * colour rings to find each framed window.
 */
#include "tests/desktop/wayland_session.h"

#include "tests/desktop/x_session.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tovelin::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* kSocket = "wayland-tovelin";
// The outer ring of the program's window border, and the next one in.
constexpr QRgb kOuterRing = 0x5E5E5E;
constexpr QRgb kSecondRing = 0xBEBEBE;

std::string hexColour(QRgb rgb)
{
    std::ostringstream out;
    // Only the low 24 bits are printed, after a fixed opaque alpha, so kBackground 0x203A5C
    // becomes "0xff203a5c".
    out << "0xff" << std::hex << (rgb & 0xFFFFFFu);
    return out.str();
}

bool rgbAt(const QImage& image, int x, int y, QRgb rgb)
{
    // A point off the image counts as no match, so the scans below may step past an edge without
    // their own bounds checks.
    return x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
           (image.pixel(x, y) & 0xFFFFFFu) == rgb;
}

} // namespace

// Weston's stdout and stderr are both sent to this write-only /dev/null handle.
WaylandSession::WaylandSession() : m_quiet(open("/dev/null", O_WRONLY | O_CLOEXEC))
{
    const std::filesystem::path ini = m_runtime.path() / "weston.ini";
    std::ofstream(ini) << "[shell]\nbackground-color=" << hexColour(kBackground)
                       << "\npanel-position=none\nlocking=false\nanimation=none\n"
                          "startup-animation=none\nclose-animation=none\n"
                          "focus-animation=none\n";
    m_socket = (m_runtime.path() / kSocket).string();
    m_weston = ChildProcess(
        {"weston", "--backend=headless-backend.so", "--use-pixman", "--debug",
         std::string("--socket=") + kSocket, "--width=" + std::to_string(kWidth),
         "--height=" + std::to_string(kHeight), "--idle-time=0", "--config=" + ini.string()},
        environment(), {{m_quiet, 1}, {m_quiet, 2}});
    if (!m_weston.started() ||
        !XSession::waitUntil([&] { return std::filesystem::exists(m_socket); }, 15s)) {
        m_error = "weston did not start";
        return;
    }
    // The shell paints the background once it is up.
    if (!XSession::waitUntil(
            [&] {
                const QImage screen = grabScreen();
                // A null shot just means the screenshooter could not read the screen yet, and the
                // wait keeps polling.
                return !screen.isNull() && rgbAt(screen, kWidth / 2, kHeight / 2, kBackground);
            },
            15s)) {
        m_error = "weston's desktop did not come up";
    }
}

WaylandSession::~WaylandSession()
{
    m_weston.terminate();
    // open returns -1 on failure, and then there is nothing to close.
    if (m_quiet >= 0) {
        close(m_quiet);
    }
}

std::vector<std::string> WaylandSession::environment(const std::vector<std::string>& extra) const
{
    std::vector<std::string> changes{"XDG_RUNTIME_DIR=" + m_runtime.path().string(),
                                     std::string("WAYLAND_DISPLAY=") + kSocket,
                                     "XDG_SESSION_TYPE=wayland",
                                     "DISPLAY",
                                     "QT_QPA_PLATFORM",
                                     "DBUS_SESSION_BUS_ADDRESS"};
    // Caller entries follow the defaults.
    changes.insert(changes.end(), extra.begin(), extra.end());
    return environmentWith(changes);
}

ChildProcess WaylandSession::start(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& extraEnv,
                                   const std::vector<std::pair<int, int>>& fdMap) const
{
    return ChildProcess(argv, environment(extraEnv), fdMap);
}

QImage WaylandSession::grabScreen() const
{
    // The screenshooter writes a file named after the time into its working folder.
    const TempDir folder;
    // env -C runs the screenshooter inside the temporary folder, and the 10 s bound keeps a stuck
    // client from hanging the test.
    const CommandResult shot = runCommand(
        {"env", "-C", folder.path().string(), "weston-screenshooter"}, environment(), 10s);
    if (shot.exitCode != 0) {
        return {};
    }
    // The file's name is not known beforehand, so the first entry that loads as an image is taken.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        QImage image;
        if (image.load(QString::fromStdString(entry.path().string()))) {
            return image.convertToFormat(QImage::Format_RGB32);
        }
    }
    return {};
}

std::vector<QRect> WaylandSession::framedWindows(const QImage& screen)
{
    std::vector<QRect> windows;
    // The last row is skipped because the row below each top edge is also read.
    for (int y = 0; y + 1 < screen.height(); ++y) {
        for (int x = 0; x < screen.width();) {
            int end = x;
            while (rgbAt(screen, end, y, kOuterRing)) {
                ++end;
            }
            const int run = end - x;
            if (run < 40) {
                // Starting one past the end skips the pixel that broke the run; for a run of zero
                // this advances x by one.
                x = end + 1;
                continue;
            }
            // A top edge: the border's second ring lies beneath it and the outer ring
            // turns down two pixels beyond each end (the rounded corners); an edge that
            // another window cuts short does not.
            const int left = x - 2;
            // For a run from x=100 to end=300, the corner columns are 98 and 301, and the width
            // run+4=204 spans exactly those columns.
            const int right = end + 1;
            if (rgbAt(screen, x, y + 1, kSecondRing) &&
                rgbAt(screen, end - 1, y + 1, kSecondRing) &&
                rgbAt(screen, left, y + 2, kOuterRing) && rgbAt(screen, right, y + 2, kOuterRing)) {
                int bottom = y + 2;
                // The left column is followed down for as long as it shows the outer ring; the
                // height then adds three rows past that.
                while (rgbAt(screen, left, bottom + 1, kOuterRing)) {
                    ++bottom;
                }
                windows.emplace_back(left, y, run + 4, bottom - y + 3);
            }
            // Resuming at end lets the next pass step over the breaking pixel as a zero-length
            // run.
            x = end;
        }
    }
    return windows;
}

} // namespace tovelin::test
