/*
 * Draws the send's progress as a 40-column bar on one line, rewritten in place after a carriage
 * return. Only write events move it, and a redraw happens only when the whole percent changes.
 * finished() erases the line once anything has been drawn.
 */
#include "cli/terminal_progress.h"

#include <algorithm>
#include <string>

namespace tovelin {

namespace {

constexpr int kBarWidth = 40;

} // namespace

void TerminalProgress::onWorkBegin(WorkMode mode, std::int64_t countMax)
{
    // Only the body's send moves the bar: the reply of a host is a few bytes.
    if (mode == WorkMode::Write) {
        m_total = countMax;
        m_shownPercent = -1;
        draw(0);
    }
}

void TerminalProgress::onWork(WorkMode mode, std::int64_t count)
{
    if (mode == WorkMode::Write) {
        draw(count);
    }
}

void TerminalProgress::draw(std::int64_t count)
{
    // A body of zero or unknown size draws nothing, and this also keeps the division below from
    // dividing by zero.
    if (m_total <= 0) {
        return;
    }
    // Example: 512 of 2048 bytes gives 25 percent and 10 filled columns; the clamp holds any count
    // past the total at 100.
    const int percent = static_cast<int>(std::clamp<std::int64_t>(count * 100 / m_total, 0, 100));
    if (percent == m_shownPercent) {
        return;
    }
    m_shownPercent = percent;
    const int filled = percent * kBarWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), ' ');
    std::fprintf(m_terminal, "\r[%s] %3d%%  %lld KB", bar.c_str(), percent,
                 static_cast<long long>(m_total / 1024));
    std::fflush(m_terminal);
    m_drawn = true;
}

void TerminalProgress::finished()
{
    if (m_drawn) {
        std::fputs("\r\033[K", m_terminal);
        std::fflush(m_terminal);
        m_drawn = false;
    }
}

} // namespace tovelin
