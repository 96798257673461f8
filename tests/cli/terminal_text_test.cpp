#include "cli/terminal_text.h"

#include <gtest/gtest.h>
#include <string>

namespace tovelin {
namespace {

TEST(TerminalText, ControlCharactersAreShownNotObeyed)
{
    const struct
    {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "http://h/abc", "http://h/abc"},
        {"cyrillic_kept", "Недопустимый размер файла", "Недопустимый размер файла"},
        {"socket_error_lines", "Socket Error # 10061\r\nConnection refused.",
         "Socket Error # 10061\r\nConnection refused."},
        {"clear_screen", "HTTP/1.1 302 \x1b[2JFound", "HTTP/1.1 302 \\x1B[2JFound"},
        {"lone_cr", "a\rb", "a\\x0Db"},
        {"nul_tab_del", std::string("a\0b\tc\x7f", 6), "a\\x00b\\x09c\\x7F"},
        {"c1_csi",
         "a\xc2\x9b"
         "2Jb",
         "a\\u009B2Jb"},
        {"latin1_supplement_kept", "caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},
        {"cr_at_end", "a\r", "a\\x0D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminalText(c.text), c.shown);
    }
}

} // namespace
} // namespace tovelin
