#pragma once

// A throw-away Wayland desktop for tests that check what a person sees: weston on its
// headless back-end (software rendering, so its screen can be read back), with a plain
// background and no panel.
//
//   tovelin::test::WaylandSession w;
//   ASSERT_TRUE(w.ok()) << w.error();
//   auto app = w.start({TOVELIN_APP_PATH});   // WAYLAND_DISPLAY set, no DISPLAY
//   QImage screen = w.grabScreen();            // weston-screenshooter
//
// A headless compositor has no pointer or keyboard: tests act through the program itself
// (desktop_driver --commands). Everything started here dies with the object; every wait is
// bounded.

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QRect>
#include <QRgb>

namespace tovelin::test {

class WaylandSession
{
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;
    // The desktop's colour, which no window of the program shows.
    static constexpr QRgb kBackground = 0x203A5C;

    WaylandSession();
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    // The environment of a program started in a Wayland session: the toolkit chooses its
    // platform from it, as on a person's desktop (no QT_QPA_PLATFORM, no X display).
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;
    ChildProcess start(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extraEnv = {},
                       const std::vector<std::pair<int, int>>& fdMap = {}) const;

    // The whole screen as the compositor shows it; null when it could not be read.
    QImage grabScreen() const;

    // The windows on `screen` that wear the program's frame: each found by its border's
    // outer ring, whose top row runs between the rounded corners. Windows that overlap
    // another's top edge are not found.
    static std::vector<QRect> framedWindows(const QImage& screen);

private:
    std::string m_error;
    TempDir m_runtime;
    std::string m_socket;
    int m_quiet = -1;
    ChildProcess m_weston;
};

} // namespace tovelin::test
