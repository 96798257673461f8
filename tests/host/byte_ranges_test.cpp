/*
 * Table test of answerRange, which turns a Range header value and a file length into a verdict:
 * Part with inclusive first and last byte, Unsatisfiable, or Whole. Each RangeCase row becomes one
 * run of FollowsTheProtocol. The rows show the rules: ends are clipped to the last byte, a start
 * at or past the length cannot be served, more than one satisfiable range gives the whole file,
 * and any malformed header, foreign unit or overflowing number is ignored, which also means Whole.
 */
#include "host/byte_ranges.h"

#include <gtest/gtest.h>
#include <string>

namespace tovelin {
namespace {

using Kind = RangeAnswer::Kind;

// first and last are inclusive byte offsets and are only compared when the expected kind is Part.
struct RangeCase
{
    const char* label;
    std::string header;
    std::uint64_t length;
    Kind kind;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// Found by googletest by argument-dependent lookup, so a failing row is named by its label.
void PrintTo(const RangeCase& c, std::ostream* out)
{
    *out << c.label;
}

class AnswerRange : public testing::TestWithParam<RangeCase>
{
};

TEST_P(AnswerRange, FollowsTheProtocol)
{
    const RangeCase& c = GetParam();
    const RangeAnswer answer = answerRange(c.header, c.length);
    EXPECT_EQ(answer.kind, c.kind);
    if (c.kind == Kind::Part) {
        EXPECT_EQ(answer.first, c.first);
        EXPECT_EQ(answer.last, c.last);
    }
}

// Joins `count` copies of one range with commas; repeated("0-0", 3) gives "bytes=0-0,0-0,0-0".
std::string repeated(const std::string& rangeSpec, int count)
{
    std::string out = "bytes=" + rangeSpec;
    for (int i = 1; i < count; ++i) {
        out += "," + rangeSpec;
    }
    return out;
}

// Worked rows: "bytes=-10" on 100 bytes is 90..99; "bytes=90-1000" clips to 90..99; in
// "bytes=200-,5-9" the unsatisfiable range is dropped and 5..9 is served; 700 copies of a range
// covering all 52427776 bytes still give Whole.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerRange,
    testing::Values(
        RangeCase{"single", "bytes=0-9", 100, Kind::Part, 0, 9},
        RangeCase{"single in the middle", "bytes=10-19", 100, Kind::Part, 10, 19},
        RangeCase{"last byte", "bytes=99-99", 100, Kind::Part, 99, 99},
        RangeCase{"end past the length is clipped", "bytes=90-1000", 100, Kind::Part, 90, 99},
        RangeCase{"open-ended", "bytes=95-", 100, Kind::Part, 95, 99},
        RangeCase{"suffix", "bytes=-10", 100, Kind::Part, 90, 99},
        RangeCase{"suffix longer than the file", "bytes=-1000", 100, Kind::Part, 0, 99},
        RangeCase{"unit in other case, blanks", "Bytes = 0-0 ", 100, Kind::Part, 0, 0},
        RangeCase{"start past the end", "bytes=2000000-", 1000000, Kind::Unsatisfiable},
        RangeCase{"start at the length", "bytes=100-200", 100, Kind::Unsatisfiable},
        RangeCase{"zero suffix", "bytes=-0", 100, Kind::Unsatisfiable},
        RangeCase{"any range of an empty file", "bytes=0-", 0, Kind::Unsatisfiable},
        RangeCase{"several unsatisfiable", "bytes=200-,300-400", 100, Kind::Unsatisfiable},
        RangeCase{"one of two satisfiable", "bytes=200-,5-9", 100, Kind::Part, 5, 9},
        RangeCase{"multi", "bytes=0-0,5-9", 100, Kind::Whole},
        RangeCase{"overlapping", "bytes=0-50,25-75", 100, Kind::Whole},
        RangeCase{"huge list", repeated("0-52427775", 700), 52427776, Kind::Whole},
        RangeCase{"huge list of one byte", repeated("0-0", 5000), 10, Kind::Whole},
        RangeCase{"empty list elements", "bytes=,0-4,", 100, Kind::Part, 0, 4},
        RangeCase{"other unit ignored", "items=0-1", 100, Kind::Whole},
        RangeCase{"garbage ignored", "bytes=abc", 100, Kind::Whole},
        RangeCase{"reversed ignored", "bytes=9-5", 100, Kind::Whole},
        RangeCase{"no dash ignored", "bytes=5", 100, Kind::Whole},
        RangeCase{"negative ignored", "bytes=--5", 100, Kind::Whole},
        RangeCase{"overflow ignored", "bytes=0-99999999999999999999999", 100, Kind::Whole},
        RangeCase{"nothing ignored", "bytes=", 100, Kind::Whole},
        RangeCase{"no header", "", 100, Kind::Whole}));

} // namespace
} // namespace tovelin
