/*
 * Runs the driver in its command mode on a Wayland session. Its standard input is the read end of
 * a pipe that command() writes lines into, and its standard output and error go to a log file in a
 * temporary folder. The choice file starts out empty. Windows are found by grabbing the whole
 * screen and matching framed rectangles, polling for up to 15 s. The error stays empty only if the
 * process started and a window of the main size showed.
 */
#include "tests/desktop/program_on_wayland.h"

#include "tests/desktop/x_session.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tovelin::test {

using namespace std::chrono_literals;

ProgramOnWayland::ProgramOnWayland(const WaylandSession& w, const std::string& driver)
    : m_w(w), m_choice(m_files.write("choice", "")), m_log((m_files.path() / "log").string())
{
    int commands[2];
    // O_CLOEXEC keeps the test's pipe ends out of other processes; the child gets the read end as
    // its descriptor 0.
    if (pipe2(commands, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return;
    }
    m_commands = commands[1];
    const int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    m_process =
        w.start({driver, m_choice, "--commands"}, {}, {{commands[0], 0}, {log, 1}, {log, 2}});
    // The parent keeps only the write end once the child has its copy.
    close(commands[0]);
    if (log >= 0) {
        close(log);
    }
    if (!m_process.started()) {
        m_error = "the program did not start";
    } else if (!window(kMainSize)) {
        m_error = "the main window did not come up";
    }
}

ProgramOnWayland::~ProgramOnWayland()
{
    // Closing the write end gives the driver end-of-file on its input.
    if (m_commands >= 0) {
        close(m_commands);
    }
}

bool ProgramOnWayland::command(const std::string& line) const
{
    const std::string text = line + "\n";
    // True only when the whole line went out in one write.
    return write(m_commands, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ProgramOnWayland::choose(const std::string& path) const
{
    std::ofstream(m_choice, std::ios::trunc) << path << "\n";
}

std::optional<QRect> ProgramOnWayland::windowWhere(const std::function<bool(const QRect&)>& pick,
                                                   QImage* screen) const
{
    std::optional<QRect> found;
    XSession::waitUntil(
        [&] {
            const QImage shot = m_w.grabScreen();
            // Returns the first framed rectangle that `pick` accepts, together with the shot it
            // was found in.
            for (const QRect& r : WaylandSession::framedWindows(shot)) {
                if (pick(r)) {
                    found = r;
                    if (screen != nullptr) {
                        *screen = shot;
                    }
                    return true;
                }
            }
            return false;
        },
        15s);
    return found;
}

std::optional<QRect> ProgramOnWayland::window(QSize size, QImage* screen) const
{
    return windowWhere([size](const QRect& r) { return r.size() == size; }, screen);
}

std::string ProgramOnWayland::log() const
{
    // Reads the whole file from its start each time.
    std::ifstream in(m_log);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace tovelin::test
