/*
 * Tests LinkHistory, a recent-links list kept in a file. An add goes to the top, a repeated link
 * moves up instead of standing twice, and only the newest kMaxEntries stay. Each test uses a fresh
 * TempDir, so nothing carries over between cases. Damaged or unknown file contents load as an
 * empty list, and the next add rewrites the file with exactly what serialise() makes. A
 * LinkHistory built without a path keeps its entries only in memory.
 */
#include "tests/support/temp_dir.h"
#include "ui/link_history.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include <QFile>

namespace tovelin {
namespace {

using Entry = LinkHistory::Entry;

// The name may contain subfolders that do not exist yet; the result is converted to a QString for
// Qt.
QString pathIn(const test::TempDir& folder, const char* name)
{
    return QString::fromStdString((folder.path() / name).string());
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    // EXPECT rather than ASSERT: a file that fails to open records a failure and yields an empty
    // byte array instead of ending the test here.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(LinkHistoryTest, KeepsTheNewestTenAndSurvivesAReload)
{
    const test::TempDir folder;
    // In a folder not made yet: the first link makes it.
    const QString path = pathIn(folder, "data/tovelin/history");
    {
        // Scoped so this object is gone before the reload below, which can then see only what
        // reached the disk.
        LinkHistory history(path);
        EXPECT_TRUE(history.entries().isEmpty());
        // Twelve adds, f0 to f11, overflow the list; newest first, it keeps f11 down to f2.
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(history.add(
                {QStringLiteral("f%1.txt").arg(i), QStringLiteral("http://host/l%1").arg(i)}));
        }
        // The same link again moves to the top rather than standing twice.
        ASSERT_TRUE(history.add(
            {QStringLiteral("again\ttab\nline.txt"), QStringLiteral("http://host/l5")}));
    }
    const LinkHistory reloaded(path);
    ASSERT_EQ(reloaded.entries().size(), LinkHistory::kMaxEntries);
    // The name's tab and newline must come back intact through a file whose lines hold
    // tab-separated fields.
    EXPECT_EQ(reloaded.entries()[0],
              (Entry{QStringLiteral("again\ttab\nline.txt"), QStringLiteral("http://host/l5")}));
    EXPECT_EQ(reloaded.entries()[1],
              (Entry{QStringLiteral("f11.txt"), QStringLiteral("http://host/l11")}));
    // After the twelve adds the list is f11 to f2. Re-adding l5 removes f5 and puts the new entry
    // on top: again, f11, f10, f9, f8, f7, f6, f4, f3, f2, so f2 stays last. Had l5 stood twice,
    // f2 would have fallen off and f3 would be last.
    EXPECT_EQ(reloaded.entries()[9],
              (Entry{QStringLiteral("f2.txt"), QStringLiteral("http://host/l2")}));
    // Nothing but the file itself is left in the folder: it was replaced whole.
    int files = 0;
    // The iterator throws if data/tovelin does not exist, so this also shows that the first add
    // created the missing folders.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(folder.path() / "data" / "tovelin")) {
        ++files;
    }
    EXPECT_EQ(files, 1);
}

struct DamagedCase
{
    const char* name;
    std::string text;
};

// Prints only the case name, so a failure report does not dump the 300 KiB text of the too_large
// case.
void PrintTo(const DamagedCase& c, std::ostream* out)
{
    *out << c.name;
}

class DamagedHistoryTest : public ::testing::TestWithParam<DamagedCase>
{
};

TEST_P(DamagedHistoryTest, CountsAsEmptyAndIsReplaced)
{
    const test::TempDir folder;
    const std::string path = folder.write("history", GetParam().text);
    LinkHistory history(QString::fromStdString(path));
    EXPECT_TRUE(history.entries().isEmpty());
    ASSERT_TRUE(history.add({QStringLiteral("new.txt"), QStringLiteral("https://host/new")}));
    // Comparing with serialise() shows that the damaged bytes were replaced whole, not kept or
    // appended to.
    EXPECT_EQ(contentsOf(QString::fromStdString(path)), LinkHistory::serialise(history.entries()));
    const LinkHistory reloaded(QString::fromStdString(path));
    EXPECT_EQ(reloaded.entries(), history.entries());
}

// Header line of format version 1; most cases below put a single flaw after it.
const std::string kHead = "tovelin link history 1\n";

// Each case is one way a file can be unusable. A good file holds one name and one percent-encoded
// link per line, separated by a tab.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedHistoryTest,
    ::testing::Values(DamagedCase{"empty", ""},
                      DamagedCase{"binary", std::string("\x7f"
                                                        "ELF\0\x01\xff",
                                                        7)},
                      DamagedCase{"foreign_text", "[General]\nurl=http://x/\n"},
                      DamagedCase{"newer_format", "tovelin link history 2\na\thttp%3A%2F%2Fh%2F\n"},
                      DamagedCase{"cut_short", kHead + "a.txt\thttp%3A%2F%2Fh%2F"},
                      DamagedCase{"no_tab", kHead + "a.txt\n"},
                      DamagedCase{"extra_field", kHead + "a\thttp%3A%2F%2Fh%2F\tx\n"},
                      DamagedCase{"not_a_link", kHead + "a.txt\tjavascript%3Aalert(1)\n"},
                      DamagedCase{"empty_name", kHead + "\thttp%3A%2F%2Fh%2F\n"},
                      DamagedCase{"eleven_entries",
                                  [] {
                                      // Eleven entries that are each well-formed still count as
                                      // damage, because the list never keeps that many.
                                      std::string text = kHead;
                                      for (int i = 0; i < 11; ++i) {
                                          text += "a\thttp%3A%2F%2Fh%2F" + std::to_string(i) + "\n";
                                      }
                                      return text;
                                  }()},
                      DamagedCase{"too_large", kHead + std::string(std::size_t{300} * 1024, 'a') +
                                                   "\thttp%3A%2F%2Fh%2F\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkHistoryTest, WithoutAFileItLivesOnlyForTheRun)
{
    // Built without a file, the history still accepts an add; the entry lives only in this object.
    LinkHistory history;
    EXPECT_TRUE(history.add({QStringLiteral("a.txt"), QStringLiteral("http://host/a")}));
    EXPECT_EQ(history.entries().size(), 1);
}

} // namespace
} // namespace tovelin
