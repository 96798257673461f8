/*
 * Checks the host's multipart form-data reading. parsePartHead turns a part's header lines into a
 * PartHead holding a name and an optional filename. formDataBoundary pulls the boundary out of a
 * Content-Type value. FormDataReader is fed a body piece by piece: it calls a head handler once
 * per part, then a data handler with that part's content. The reader tests all go through
 * readInPieces, so one body can be checked under many ways of splitting it.
 */
#include "host/form_data_reader.h"
#include "host/part_head.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tovelin {
namespace {

// One row of the parse table: the header lines given to parsePartHead, and the name and filename
// it must return. A nullopt filename means none is expected.
struct HeadCase
{
    const char* label;
    std::string lines;
    std::string name;
    std::optional<std::string> filename;
};

// Googletest finds this through argument lookup, so a failing row is shown by its label rather
// than by a dump of its fields.
void PrintTo(const HeadCase& c, std::ostream* out)
{
    *out << c.label;
}

class ParsePartHead : public testing::TestWithParam<HeadCase>
{
};

TEST_P(ParsePartHead, FindsNameAndFilename)
{
    const PartHead head = parsePartHead(GetParam().lines);
    EXPECT_EQ(head.name, GetParam().name);
    EXPECT_EQ(head.filename, GetParam().filename);
}

// The disposition type and parameter names match in any case, and blanks around ':' '=' ';' are
// allowed. Quoted values keep backslashes and semicolons. filename* beats filename whatever their
// order, but yields to filename on a bad percent escape or an unknown charset. The latin-1 row is
// re-encoded as UTF-8, so the one byte %E9 becomes two. A disposition other than form-data, or
// none at all, gives an empty name; an unterminated quote still gives the name.
INSTANTIATE_TEST_SUITE_P(
    Table, ParsePartHead,
    testing::Values(
        HeadCase{"usual", "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"",
                 "file", "a.txt"},
        HeadCase{"filename first",
                 "Content-Disposition: form-data; filename=\"a.txt\"; name=\"file\"", "file",
                 "a.txt"},
        HeadCase{"bare tokens", "Content-Disposition: form-data; name=file; filename=a.txt", "file",
                 "a.txt"},
        HeadCase{"odd case and blanks",
                 "content-DISPOSITION :  Form-Data ;NAME = \"file\" ; FileName=\"a b.txt\"", "file",
                 "a b.txt"},
        HeadCase{"windows path, backslashes kept",
                 "Content-Disposition: form-data; name=\"file\"; filename=\"C:\\dir\\a.txt\"",
                 "file", "C:\\dir\\a.txt"},
        HeadCase{"semicolon inside quotes",
                 "Content-Disposition: form-data; name=\"file\"; filename=\"a;b=c.txt\"", "file",
                 "a;b=c.txt"},
        HeadCase{"filename* wins, in either order",
                 "Content-Disposition: form-data; filename*=UTF-8''%D0%AF.txt; name=file; "
                 "filename=\"_.txt\"",
                 "file", "\xD0\xAF.txt"},
        HeadCase{"filename* in latin-1",
                 "Content-Disposition: form-data; name=file; filename*=iso-8859-1'en'%E9t%E9",
                 "file", "\xC3\xA9t\xC3\xA9"},
        HeadCase{"broken filename* falls back",
                 "Content-Disposition: form-data; name=file; filename*=UTF-8''%ZZ; filename=b",
                 "file", "b"},
        HeadCase{"unknown charset falls back",
                 "Content-Disposition: form-data; name=file; filename*=koi8-r''x; filename=b",
                 "file", "b"},
        HeadCase{"no filename", "Content-Disposition: form-data; name=\"comment\"", "comment",
                 std::nullopt},
        HeadCase{"other lines first",
                 "Content-Type: text/plain\r\nContent-Disposition: form-data; name=file; "
                 "filename=x",
                 "file", "x"},
        HeadCase{"not form-data", "Content-Disposition: attachment; name=file", "", std::nullopt},
        HeadCase{"unterminated quote", "Content-Disposition: form-data; name=\"file", "file",
                 std::nullopt},
        HeadCase{"no disposition", "Content-Type: text/plain", "", std::nullopt},
        HeadCase{"nothing", "", "", std::nullopt}));

// The boundary may follow other parameters and may be quoted, keeping a space and a colon. A
// missing or empty boundary, one of 71 characters, or a type other than multipart/form-data gives
// an empty optional.
TEST(FormDataBoundary, ReadsQuotedOrBare)
{
    EXPECT_EQ(formDataBoundary("multipart/form-data; boundary=abc"), "abc");
    EXPECT_EQ(formDataBoundary("Multipart/Form-Data; charset=x; boundary=\"a b:c\""), "a b:c");
    EXPECT_FALSE(formDataBoundary("multipart/form-data"));
    EXPECT_FALSE(formDataBoundary("multipart/form-data; boundary="));
    EXPECT_FALSE(formDataBoundary("multipart/form-data; boundary=" + std::string(71, 'x')));
    EXPECT_FALSE(formDataBoundary("application/octet-stream; boundary=abc"));
}

struct Part
{
    PartHead head;
    std::string content;
};

// Feeds the body in pieces of `piece` bytes; the parts seen, and whether it was read whole.
bool readInPieces(const std::string& body, std::size_t piece, std::vector<Part>& parts)
{
    // The data handler appends to parts.back(), so it relies on the reader calling the head
    // handler before any content of a part. Both handlers return true, so the reader never stops
    // early.
    FormDataReader reader(
        "XyZ",
        [&](const PartHead& head) {
            parts.push_back({head, ""});
            return true;
        },
        [&](const char* data, std::size_t length) {
            parts.back().content.append(data, length);
            return true;
        });
    // substr clamps the last piece to the bytes left. A false from feed ends at once; otherwise
    // complete() tells whether the closing delimiter was reached.
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (!reader.feed(std::string_view(body).substr(at, piece))) {
            return false;
        }
    }
    return reader.complete();
}

TEST(FormDataReader, SplitsPartsWhateverThePieces)
{
    // Near-delimiters inside the content must stay content.
    const std::string tricky = "a\n--XyZ\r\n-XyZ\r\n--Xy\r\n\r\n--\r\n\r--XyZ--\r";
    // The preamble and epilogue must be dropped and blanks after a delimiter allowed. The CRLF
    // before each delimiter is not content, and a part with an empty head still counts, with an
    // empty name.
    const std::string body = "preamble\r\n--XyZ\r\n"
                             "Content-Disposition: form-data; name=comment\r\n\r\n"
                             "hello\r\n--XyZ  \r\n"
                             "Content-Disposition: form-data; filename=\"f.bin\"; name=file\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             tricky + "\r\n--XyZ\r\n\r\nno head\r\n--XyZ--\r\nepilogue";
    // Sizes from one byte to more than the whole body make delimiters and heads fall across feed
    // calls at many offsets.
    for (std::size_t piece : {1, 2, 3, 5, 7, 16, 64, 4096}) {
        std::vector<Part> parts;
        ASSERT_TRUE(readInPieces(body, piece, parts)) << piece;
        ASSERT_EQ(parts.size(), 3u) << piece;
        EXPECT_EQ(parts[0].head.name, "comment");
        EXPECT_EQ(parts[0].content, "hello");
        EXPECT_EQ(parts[1].head.name, "file");
        EXPECT_EQ(parts[1].head.filename, "f.bin");
        EXPECT_EQ(parts[1].content, tricky) << piece;
        EXPECT_EQ(parts[2].head.name, "");
        EXPECT_EQ(parts[2].content, "no head");
    }
}

TEST(FormDataReader, BodyStartingWithTheDelimiterAndEmptyContent)
{
    std::vector<Part> parts;
    // No CRLF precedes the first delimiter, and the CRLF right after the empty line belongs to the
    // closing delimiter, so the content is empty.
    ASSERT_TRUE(readInPieces(
        "--XyZ\r\nContent-Disposition: form-data; name=file\r\n\r\n\r\n--XyZ--", 3, parts));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].content, "");
}

TEST(FormDataReader, MalformedBodiesAreRefusedOrLeftIncomplete)
{
    const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=file\r\n\r\n";
    struct Case
    {
        const char* label;
        std::string body;
    };
    // Each body either makes feed return false or never reaches the closing delimiter, and
    // readInPieces reports false either way.
    for (const Case& c : {
             Case{"no closing delimiter", head + "abc"},
             Case{"no delimiter at all", std::string(1000, 'x')},
             Case{"garbage after a delimiter", "--XyZ!!\r\n"},
             Case{"endless head",
                  "--XyZ\r\n" + std::string(FormDataReader::kMaxHeadBytes + 10, 'h')},
             Case{"cut inside the head", "--XyZ\r\nContent-Disposition: form"},
         }) {
        std::vector<Part> parts;
        EXPECT_FALSE(readInPieces(c.body, 7, parts)) << c.label;
    }
}

// The limit is on the head itself: one that fits is read even when a piece ends inside the
// empty line after it, and one a byte over is refused however it arrives.
TEST(FormDataReader, HeadLimitHoldsWhateverThePieces)
{
    const std::string line = "Content-Disposition: form-data; name=file\r\nX-Padding: ";
    for (const std::size_t size :
         {FormDataReader::kMaxHeadBytes, FormDataReader::kMaxHeadBytes + 1}) {
        // Size counts the header text only, not the CRLF CRLF after it. At kMaxHeadBytes the head
        // fits exactly; one byte more is refused, and a refused head reaches no handler.
        const std::string head = line + std::string(size - line.size(), 'p');
        const std::string body = "--XyZ\r\n" + head + "\r\n\r\nabc\r\n--XyZ--";
        for (std::size_t piece : {1, 2, 3, 7, 4096, 65536}) {
            std::vector<Part> parts;
            const bool read = readInPieces(body, piece, parts);
            EXPECT_EQ(read, size <= FormDataReader::kMaxHeadBytes) << size << " " << piece;
            EXPECT_EQ(parts.size(), read ? 1u : 0u) << size << " " << piece;
        }
    }
}

TEST(FormDataReader, HandlerCanStopTheReading)
{
    FormDataReader reader(
        "b", [](const PartHead&) { return true; }, [](const char*, std::size_t) { return false; });
    // The data handler refuses the content, so this feed fails, and the later feed keeps failing
    // rather than resuming.
    EXPECT_FALSE(reader.feed("--b\r\n\r\ncontent that is refused\r\n--b--"));
    EXPECT_FALSE(reader.feed("more"));
}

} // namespace
} // namespace tovelin
