#pragma once

// The window program (desktop_driver) on a test desktop, driven as a person drives it:
// the pointer on its buttons, title bar and menus, the file the open-file dialog answers
// with set beforehand.
//
//   XSession x({.trayHost = true});
//   ProgramOnDesktop program(x, DRIVER_PATH);
//   ASSERT_TRUE(program.ok()) << program.error();
//   program.choose(emptyFile); program.pressChooseButton();
//   auto box = program.waitForBox();

#include "tests/desktop/x_session.h"
#include "tests/support/temp_dir.h"

#include <optional>
#include <string>
#include <vector>

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace tovelin::test {

class ProgramOnDesktop
{
public:
    // The program's own frame around a client area: a 4-pixel border with a 22-pixel title
    // bar below the top one, in the windows' logical pixels.
    static constexpr QMargins kFrame{4, 26, 4, 4};
    static constexpr QSize kMainClient{273, 81};
    static constexpr QSize kAboutClient{404, 108};

    // `scale`: the QT_SCALE_FACTOR the program runs with (1 leaves it unset).
    ProgramOnDesktop(XSession& x, const std::string& driver, int scale = 1);

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    ChildProcess& process() { return m_process; }
    int scale() const { return m_scale; }

    XWindow mainWindow() const { return m_main; }
    std::optional<XWindow> aboutWindow() const;
    // A window of the program that is neither the main nor the About window: a box.
    std::optional<XWindow> box() const;
    std::optional<XWindow> waitForBox() const;

    // The client area inside the frame, in screen pixels.
    QRect clientArea(XWindow w) const;
    // A point given in a window's logical pixels, on the screen.
    QPoint onScreen(XWindow w, QPoint logical) const;

    // The path the next opening of the file dialog answers with; empty: cancel.
    void choose(const std::string& path) const;
    bool pressChooseButton() const;

    std::optional<QRect> menu() const;
    std::optional<QRect> openTrayMenu() const;
    // The right button on the main window's background.
    std::optional<QRect> openWindowMenu() const;
    // Moves the pointer onto item `index` of the open window commands' menu.
    bool pointAtMenuItem(const QRect& menu, int index) const;
    bool chooseMenuItem(int index) const;
    std::optional<XWindow> openAboutWindow() const;

private:
    XSession& m_x;
    int m_scale;
    TempDir m_dir;
    std::string m_choiceFile;
    std::string m_error;
    ChildProcess m_process;
    XWindow m_main = 0;
};

} // namespace tovelin::test
