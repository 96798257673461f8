#pragma once

// The window program (desktop_driver --commands) on a Wayland test desktop, acted on
// through its commands, its windows found on the screen by their frames.
//
//   WaylandSession w;
//   ProgramOnWayland program(w, DRIVER_PATH);
//   ASSERT_TRUE(program.ok()) << program.error();
//   program.choose(emptyFile); program.command("press");
//   auto box = program.windowWhere([](const QRect& r) { return r.size() != kMainSize; });

#include "tests/desktop/wayland_session.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <functional>
#include <optional>
#include <string>

#include <QImage>
#include <QRect>
#include <QSize>

namespace tovelin::test {

class ProgramOnWayland
{
public:
    static constexpr QSize kMainSize{281, 111};
    static constexpr QSize kAboutSize{412, 138};

    // Starts the program and waits for its main window on the screen.
    ProgramOnWayland(const WaylandSession& w, const std::string& driver);
    ~ProgramOnWayland();
    ProgramOnWayland(const ProgramOnWayland&) = delete;
    ProgramOnWayland& operator=(const ProgramOnWayland&) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    ChildProcess& process() { return m_process; }

    // One of the driver's commands ("press", "ok", "about", "menu", ...).
    bool command(const std::string& line) const;
    // The path the next press of the choose button answers with.
    void choose(const std::string& path) const;

    // The program's framed window for which `pick` holds, once the screen shows one; with
    // `screen`, what the screen showed then.
    std::optional<QRect> windowWhere(const std::function<bool(const QRect&)>& pick,
                                     QImage* screen = nullptr) const;
    std::optional<QRect> window(QSize size, QImage* screen = nullptr) const;

    // What the program wrote to its standard output and error so far.
    std::string log() const;

private:
    const WaylandSession& m_w;
    TempDir m_files;
    std::string m_choice;
    std::string m_log;
    int m_commands = -1;
    std::string m_error;
    ChildProcess m_process;
};

} // namespace tovelin::test
