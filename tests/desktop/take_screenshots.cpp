// Writes PNG screenshots of every window, box and menu of the program as it runs on
// private desktops (Xvfb + openbox + tint2, and weston on Wayland, whose pictures are named
// "wayland-..."), so anyone can look at the skin. Run through tools/screenshots.
//
// Usage: take_screenshots DRIVER OUTPUT_FOLDER
#include "tests/desktop/program_on_desktop.h"
#include "tests/desktop/program_on_wayland.h"
#include "tests/desktop/wayland_session.h"
#include "tests/desktop/x_session.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include <QImage>

namespace {

using namespace std::chrono_literals;
using tovelin::test::ProgramOnDesktop;
using tovelin::test::ProgramOnWayland;
using tovelin::test::TempDir;
using tovelin::test::WaylandSession;
using tovelin::test::XSession;
using tovelin::test::XWindow;

// Collects the pictures into one folder. Each saved path is printed on stdout, and any failure is
// only remembered, so later shots still run and the exit code reports it at the end.
class Shots
{
public:
    explicit Shots(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    void save(const char* name, const QImage& image)
    {
        // For folder "out" and name "size-box" the file is "out/size-box.png".
        const std::string path = (m_folder / (std::string(name) + ".png")).string();
        // A null image from a failed grab and a failed write both count as failures, and neither
        // prints a path.
        if (image.isNull() || !image.save(QString::fromStdString(path))) {
            std::fprintf(stderr, "take_screenshots: could not take %s\n", name);
            m_failed = true;
            return;
        }
        std::printf("%s\n", path.c_str());
    }

    void fail(const char* what)
    {
        std::fprintf(stderr, "take_screenshots: %s\n", what);
        m_failed = true;
    }

    bool failed() const { return m_failed; }

private:
    std::filesystem::path m_folder;
    bool m_failed = false;
};

// A fixed pause before each grab, so the windows have time to draw what the last step changed.
void settle()
{
    std::this_thread::sleep_for(400ms);
}

// The pointer parked where it lights nothing up.
void parkPointer(const XSession& x)
{
    // Called before every grab, so no hover highlight ends up in a picture.
    x.mouseMove(1000, 740);
}

// Picks the file, presses the choose button and grabs the box that comes up. It then answers the
// box with Return and waits for it to go, so the next step starts with no box open. On either
// failure it records the failure and returns without answering anything.
void takeBoxShot(const XSession& x, const ProgramOnDesktop& program, const std::string& path,
                 const char* name, Shots& shots)
{
    program.choose(path);
    if (!program.pressChooseButton()) {
        shots.fail("could not press the choose button");
        return;
    }
    const auto box = program.waitForBox();
    if (!box) {
        shots.fail("no box came up");
        return;
    }
    parkPointer(x);
    settle();
    shots.save(name, x.grabWindow(*box));
    x.key("Return");
    XSession::waitUntil([&] { return !program.box(); });
}

// The caller has already opened the menu. Pointing at one item leaves that item highlighted in the
// picture.
void takeMenuShot(const XSession& x, const ProgramOnDesktop& program,
                  const std::optional<QRect>& menu, int item, const char* name, Shots& shots)
{
    if (!menu) {
        shots.fail("a menu did not open");
        return;
    }
    program.pointAtMenuItem(*menu, item);
    settle();
    // The grabbed area is grown by 8 pixels on every side. A 100 × 50 menu at (10, 20) gives a 116
    // × 66 area at (2, 12).
    shots.save(name, x.grabScreen(menu->adjusted(-8, -8, 8, 8)));
    x.key("Escape");
    // The menu is closed before the next shot, and the wait gives up after 5 seconds.
    XSession::waitUntil([&] { return !program.menu(); }, 5s);
}

// The Wayland desktop's pictures: every framed window cut from the screen, the menu as
// the whole screen shows it.
void takeWaylandShots(const std::string& driver, const TempDir& files, Shots& shots)
{
    // A failed Wayland desktop or program is counted as a failure, and the X pictures already
    // taken stay.
    const WaylandSession w;
    if (!w.ok()) {
        shots.fail(w.error().c_str());
        return;
    }
    const ProgramOnWayland program(w, driver);
    if (!program.ok()) {
        shots.fail(program.error().c_str());
        return;
    }
    QImage screen;
    if (const auto main = program.window(ProgramOnWayland::kMainSize, &screen)) {
        shots.save("wayland-main-window", screen.copy(*main));
    }
    // Any framed window not of the main window's size is taken to be the box.
    const auto other = [](const QRect& r) {
        return r.size() != ProgramOnWayland::kMainSize;
    };
    const struct
    {
        const char* name;
        std::string file;
    } boxes[] = {{"wayland-size-box", files.write("empty.txt", "")},
                 {"wayland-failure-box", (files.path() / "missing.txt").string()}};
    for (const auto& box : boxes) {
        program.choose(box.file);
        program.command("press");
        if (const auto r = program.windowWhere(other, &screen)) {
            shots.save(box.name, screen.copy(*r));
        } else {
            shots.fail("no box came up on Wayland");
        }
        program.command("ok");
        // Waits until only one framed window remains, so the next box is not mistaken for this
        // one.
        XSession::waitUntil(
            [&] { return WaylandSession::framedWindows(w.grabScreen()).size() == 1; });
    }
    program.command("menu");
    settle();
    shots.save("wayland-window-menu", w.grabScreen());
    // The menu is closed before About is asked for, so it covers nothing in that grab.
    program.command("close-menu");
    program.command("about");
    if (const auto about = program.window(ProgramOnWayland::kAboutSize, &screen)) {
        shots.save("wayland-about-window", screen.copy(*about));
    } else {
        shots.fail("the About window did not open on Wayland");
    }
}

// Runs three desktops in turn: an X session, a fresh X session for scale 2, then Wayland. Each X
// session lives in its own block, so it ends before the next one starts. All shots feed one Shots,
// and the result is 1 if any of them failed.
int takeScreenshots(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: take_screenshots DRIVER OUTPUT_FOLDER\n", stderr);
        // 64 is the sysexits code for a usage error.
        return 64;
    }
    const std::string driver = argv[1];
    std::filesystem::create_directories(argv[2]);
    Shots shots(argv[2]);
    // One temporary folder serves all three desktops.
    TempDir files;

    {
        XSession x({.trayHost = true});
        ProgramOnDesktop program(x, driver);
        if (!program.ok()) {
            std::fprintf(stderr, "take_screenshots: %s\n", program.error().c_str());
            return 1;
        }
        const XWindow main = program.mainWindow();
        // The main window is grabbed only once it is the active window.
        XSession::waitUntil([&] { return x.activeWindow() == main; });
        parkPointer(x);
        settle();
        shots.save("main-window", x.grabWindow(main));

        takeMenuShot(x, program, program.openWindowMenu(), 1, "window-menu", shots);
        takeMenuShot(x, program, program.openTrayMenu(), 2, "tray-menu", shots);

        takeBoxShot(x, program, files.write("empty.txt", ""), "size-box", shots);
        takeBoxShot(x, program, (files.path() / "missing.txt").string(), "failure-box", shots);

        // A 300 × 1024 = 307,200-byte file. The press is not checked, and the grab after 1500 ms
        // is saved as main-window-full-bar.
        program.choose(files.write("upload.bin", std::string(std::size_t{300} * 1024, 'x')));
        program.pressChooseButton();
        parkPointer(x);
        std::this_thread::sleep_for(1500ms);
        shots.save("main-window-full-bar", x.grabWindow(main));

        const auto about = program.openAboutWindow();
        if (about) {
            // The About window is moved to (20, 560) and waited for, so the grab sees it in its
            // new place. With About active, the second grab shows the main window inactive.
            x.moveWindow(*about, 20, 560);
            XSession::waitUntil([&] { return x.geometry(*about).top() == 560; });
            parkPointer(x);
            settle();
            shots.save("about-window", x.grabWindow(*about));
            shots.save("main-window-inactive", x.grabWindow(main));
        } else {
            shots.fail("the About window did not open");
        }
    }
    {
        XSession x({.trayHost = true});
        // The program starts again on a new desktop with 2 as the extra argument, for the scale-2
        // picture.
        ProgramOnDesktop program(x, driver, 2);
        if (program.ok()) {
            parkPointer(x);
            settle();
            shots.save("main-window-scale-2", x.grabWindow(program.mainWindow()));
        } else {
            shots.fail("the main window did not come up at scale 2");
        }
    }
    takeWaylandShots(driver, files, shots);
    return shots.failed() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // An exception from any desktop ends the run with its message and exit code 1.
    try {
        return takeScreenshots(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "take_screenshots: %s\n", e.what());
        return 1;
    }
}
