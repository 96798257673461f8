/*
 * Checks what TerminalProgress writes by sending its output to a tmpfile and reading it back. Each
 * redraw starts with a carriage return and draws a 40-column bar, the percentage and the total in
 * KB. Writes redraw only when the percentage changes, read work never moves the bar, and
 * finished() wipes the line only if something was drawn.
 */
#include "cli/terminal_progress.h"

#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace tovelin {
namespace {

std::string written(std::FILE* file)
{
    // Flushed, then rewound, because the read must start at offset 0 of the same read-write
    // stream.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file)) {
        text.append(buffer, got);
    }
    return text;
}

TEST(TerminalProgress, FollowsTheSendAndWipesItself)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    TerminalProgress progress(file);
    // 204800 bytes is shown as "200 KB"; beginning the write already draws the 0% bar.
    progress.onWorkBegin(WorkMode::Write, std::int64_t{200} * 1024);
    progress.onWork(WorkMode::Write, std::int64_t{100} * 1024);
    // 102401 of 204800 is still 50%, so no second 50% line is expected.
    progress.onWork(WorkMode::Write, std::int64_t{100} * 1024 + 1); // same percentage: no redraw
    progress.onWork(WorkMode::Write, std::int64_t{200} * 1024);
    progress.onWorkBegin(WorkMode::Read, 10); // the reply does not move the bar
    progress.onWork(WorkMode::Read, 10);
    progress.finished();
    const std::string text = written(file);
    std::fclose(file);

    const std::string empty = "\r[" + std::string(40, ' ') + "]   0%  200 KB";
    const std::string half = "\r[" + std::string(20, '#') + std::string(20, ' ') + "]  50%  200 KB";
    const std::string full = "\r[" + std::string(40, '#') + "] 100%  200 KB";
    // Exactly three draws followed by one wipe.
    EXPECT_EQ(text, empty + half + full + "\r\033[K");
}

TEST(TerminalProgress, NothingDrawnNothingWiped)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    TerminalProgress progress(file);
    // Only a zero-length read begins here, so nothing is drawn and finished() must write nothing
    // either.
    progress.onWorkBegin(WorkMode::Read, 0);
    progress.finished();
    EXPECT_EQ(written(file), "");
    std::fclose(file);
}

} // namespace
} // namespace tovelin
