/*
 * Checks the upload size rules. sizeText prints a byte count as kilobytes, the count divided by
 * 1024, using the separator the caller gives and a fixed suffix. isAcceptedSize admits sizes from
 * one byte up to kMaxUploadBytes. UploadJob applies that check when it opens a file: it keeps the
 * measured size in byteSize() and, unless the file passes, records a Refused or OpenFailed outcome
 * in settled().
 */
#include "tests/support/temp_dir.h"
#include "upload/body/size_check.h"
#include "upload/upload_job.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace tovelin {
namespace {

// One sizeText expectation: the byte count, then its text with a comma and with a point as
// separator.
struct SizeTextCase
{
    std::int64_t bytes;
    const char* comma;
    const char* point;
};

TEST(SizeText, PlainDecimalWithTheGivenSeparator)
{
    // The limit prints as 51199 kb, so kMaxUploadBytes is 51199 * 1024, and one byte more adds
    // 1/1024 = 0.0009765625. Whole kilobytes and zero print with no separator at all.
    const SizeTextCase cases[] = {
        {1, "0,0009765625 кб", "0.0009765625 кб"},
        {512, "0,5 кб", "0.5 кб"},
        {1536, "1,5 кб", "1.5 кб"},
        {1048576, "1024 кб", "1024 кб"},
        {kMaxUploadBytes, "51199 кб", "51199 кб"},
        {kMaxUploadBytes + 1, "51199,0009765625 кб", "51199.0009765625 кб"},
        {kMaxUploadBytes - 1, "51198,9990234375 кб", "51198.9990234375 кб"},
        {1024 * 10 + 1, "10,0009765625 кб", "10.0009765625 кб"},
        // 15 significant digits at most: 1/3 KB rounds where a double would print more.
        {std::int64_t{1024} * 1000000 + 341, "1000000,33300781 кб", "1000000.33300781 кб"},
        {std::int64_t{1024} * 100000000000000, "100000000000000 кб", "100000000000000 кб"},
        {0, "0 кб", "0 кб"},
    };
    for (const SizeTextCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(sizeText(c.bytes, ","), c.comma);
        EXPECT_EQ(sizeText(c.bytes, "."), c.point);
    }
}

TEST(SizeText, NeverUsesExponentForm)
{
    // Steps of 7 below 4096 give fractions as small as 1/1024, which could come out in exponent
    // form. Each quotient has at most ten binary fraction digits, so its decimal text is exact,
    // and stod must give back the very same double.
    for (std::int64_t bytes = 1; bytes < 4096; bytes += 7) {
        const std::string text = sizeText(bytes, ".");
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(std::stod(text), static_cast<double>(bytes) / 1024.0) << text;
    }
}

TEST(SizeText, AMultiByteSeparatorIsCopiedWhole)
{
    // The separator is copied in as a whole string, so a two-byte UTF-8 separator is not cut down
    // to its first byte.
    EXPECT_EQ(sizeText(1536, "٫"), "1٫5 кб");
}

TEST(SizeCheck, AcceptsOneByteUpToTheLimit)
{
    // Zero and negative sizes are refused just like those over the limit. 51200 * 1024 is one
    // kilobyte past the limit, and 4 << 30 is 4 GiB.
    const std::pair<std::int64_t, bool> cases[] = {
        {0, false},
        {1, true},
        {kMaxUploadBytes, true},
        {kMaxUploadBytes + 1, false},
        {std::int64_t{51200} * 1024, false},
        {std::int64_t{4} << 30, false},
        {-1, false},
    };
    for (const auto& [bytes, accepted] : cases) {
        EXPECT_EQ(isAcceptedSize(bytes), accepted) << bytes;
    }
}

// In 32 bits, a 4 GiB length would wrap to 0 and a 3 GiB one would turn negative, so byteSize must
// report each full length. Accepted files leave settled() empty so the job goes on; the others are
// settled at once as Refused with the fixed message.
TEST(UploadJobOpen, MeasuresBeyondThirtyTwoBitsAndRefusesOutsideTheLimits)
{
    test::TempDir dir;
    const struct
    {
        std::uintmax_t length;
        const char* name;
        bool accepted;
    } files[] = {
        {0, "empty", false},
        {1, "one", true},
        {std::uintmax_t{kMaxUploadBytes}, "limit", true},
        {std::uintmax_t{kMaxUploadBytes} + 1, "over", false},
        {(std::uintmax_t{4} << 30), "four-gib", false},
        {(std::uintmax_t{3} << 30), "three-gib", false},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const UploadJob job(dir.sized(file.name, file.length));
        EXPECT_EQ(job.byteSize(), static_cast<std::int64_t>(file.length));
        if (file.accepted) {
            EXPECT_FALSE(job.settled());
        } else {
            EXPECT_EQ(job.settled(),
                      (UploadOutcome{UploadOutcome::Kind::Refused, "Недопустимый размер файла"}));
        }
    }
}

// A missing path and a directory both settle as OpenFailed. The missing one quotes the path and
// the system's reason, and its byteSize stays -1 instead of a measured size.
TEST(UploadJobOpen, AnUnopenableFileIsAnOpenFailureNotANegativeSize)
{
    test::TempDir dir;
    const auto missing = (dir.path() / "gone.txt").string();
    const UploadJob job(missing);
    EXPECT_EQ(job.settled(),
              (UploadOutcome{UploadOutcome::Kind::OpenFailed,
                             "Cannot open file \"" + missing + "\". No such file or directory"}));
    EXPECT_EQ(job.byteSize(), -1);
    const UploadJob folder(dir.path().string());
    ASSERT_TRUE(folder.settled());
    EXPECT_EQ(folder.settled()->kind, UploadOutcome::Kind::OpenFailed);
}

// Opening a FIFO that has no writer must return instead of waiting for one; it measures 0 bytes
// and so is refused like an empty file.
TEST(UploadJobOpen, AFifoWithoutWriterDoesNotHangAndMeasuresZero)
{
    test::TempDir dir;
    const auto fifo = (dir.path() / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const UploadJob job(fifo);
    EXPECT_EQ(job.byteSize(), 0);
    ASSERT_TRUE(job.settled());
    EXPECT_EQ(job.settled()->kind, UploadOutcome::Kind::Refused);
}

} // namespace
} // namespace tovelin
