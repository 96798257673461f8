/*
 * Produces a multipart/form-data body with one file part as three runs served in order: the header
 * text built by addFilePart, the file's bytes read from its descriptor, and a closing tail.
 * Per-run counters record how far sending has got; rewind() resets them and seeks the file to its
 * start. fileRun() and fileSent() let a caller send the file's bytes straight from the descriptor
 * between read() calls while the counters and file position stay in step.
 */
#include "upload/body/form_data_body.h"

#include "base/text_pieces.h"
#include "upload/body/boundary.h"
#include "upload/body/input_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace tovelin {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Folders end at '/' on POSIX, at either slash on Windows.
constexpr char kPathSeparators[] = {
    '/', static_cast<char>(std::filesystem::path::preferred_separator), '\0'};

// Only the bytes that could end the quoted parameter or start a new header line.
std::string quotedParameterValue(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

FormDataBody::FormDataBody(std::chrono::system_clock::time_point created)
    : m_boundary(makeBoundary(created))
{
}

void FormDataBody::addFilePart(const std::string& fieldName, const std::string& path,
                               const std::string& contentType)
{
    addFilePart(fieldName, path, openInputFile(path), contentType);
}

void FormDataBody::addFilePart(const std::string& fieldName, const std::string& path,
                               InputFile file, const std::string& contentType)
{
    // A second part is refused before any state changes, so the body built so far stays intact.
    if (m_file.valid()) {
        throw std::logic_error("a form-data body carries one file part");
    }
    m_file = std::move(file.handle);
    m_fileLength = file.length;

    m_head.clear();
    m_head.append("--").append(m_boundary).append(kCrLf);
    m_head.append("Content-Disposition: form-data; name=\"").append(fieldName);
    // The file's own name, never its folders: the host has no business with the user's
    // account and folder names.
    m_head.append("\"; filename=\"")
        .append(quotedParameterValue(lastPathComponent(path, kPathSeparators)));
    m_head.append("\"").append(kCrLf);
    m_head.append("Content-Type: ").append(contentType).append(kCrLf).append(kCrLf);
    m_tail.clear();
    m_tail.append(kCrLf).append("--").append(m_boundary).append("--").append(kCrLf);
    rewind();
}

std::string FormDataBody::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

std::int64_t FormDataBody::length() const
{
    // Example: a 200-byte head, a 1000-byte file and the 31-byte tail (CRLF, two hyphens, the
    // 23-character boundary, two hyphens, CRLF) give 1231.
    return static_cast<std::int64_t>(m_head.size()) + m_fileLength +
           static_cast<std::int64_t>(m_tail.size());
}

void FormDataBody::rewind()
{
    m_headSent = 0;
    m_fileSent = 0;
    m_fileEnded = false;
    m_tailSent = 0;
    // A failed seek marks the file as ended, so read() goes from the head straight to the tail and
    // the body falls short of length().
    if (m_file.valid() && ::lseek(m_file.get(), 0, SEEK_SET) != 0) {
        m_fileEnded = true;
    }
}

std::size_t FormDataBody::read(char* buffer, std::size_t n)
{
    std::size_t done = 0;
    // Copies whatever of the run is unsent and fits in the buffer's remaining room, advancing both
    // its counter and done; a run already fully sent copies nothing.
    const auto copyFrom = [&](const std::string& run, std::size_t& sent) {
        const std::size_t count = std::min(n - done, run.size() - sent);
        std::copy_n(run.data() + sent, count, buffer + done);
        sent += count;
        done += count;
    };
    if (m_headSent < m_head.size()) {
        copyFrom(m_head, m_headSent);
    }
    while (done < n && !m_fileEnded && m_fileSent < m_fileLength) {
        const auto wanted = static_cast<std::size_t>(
            std::min(static_cast<std::int64_t>(n - done), m_fileLength - m_fileSent));
        const std::size_t got = readFile(buffer + done, wanted);
        m_fileSent += static_cast<std::int64_t>(got);
        done += got;
        if (got < wanted) {
            // A file that shrank or failed to read ends its bytes here; the exchange sees
            // the body fall short of its length and reports it.
            m_fileEnded = true;
        }
    }
    // The file loop stops with room left only when the file is finished or has ended, so the tail
    // is reached only after the file's bytes.
    if (done < n) {
        copyFrom(m_tail, m_tailSent);
    }
    return done;
}

FormDataBody::FileRun FormDataBody::fileRun(std::size_t n) const
{
    FileRun run;
    const std::size_t headLeft = m_head.size() - m_headSent;
    // Nothing is offered while the unsent head fills all n bytes or once the file is done; 120
    // head bytes unsent, n 4096 and a 10000-byte file from offset 0 give ahead 120 and size 3976.
    if (m_fileEnded || m_fileSent >= m_fileLength || n <= headLeft) {
        return run;
    }
    run.ahead = headLeft;
    run.file = m_file.get();
    run.offset = m_fileSent;
    run.size = static_cast<std::size_t>(
        std::min(static_cast<std::int64_t>(n - headLeft), m_fileLength - m_fileSent));
    return run;
}

void FormDataBody::fileSent(const FileRun& run, std::size_t n)
{
    m_fileSent += static_cast<std::int64_t>(n);
    // read() goes on from the file's own position.
    if (n < run.size || ::lseek(m_file.get(), m_fileSent, SEEK_SET) != m_fileSent) {
        // A short send or a seek that does not land at the new offset ends the file's bytes, so
        // the next read() moves on to the tail.
        m_fileEnded = true;
    }
}

std::size_t FormDataBody::readFile(char* buffer, std::size_t n)
{
    std::size_t got = 0;
    // Loops until n bytes arrive: an interrupted call retries, while end of file or any other
    // error stops and returns the short count.
    while (got < n) {
        const ssize_t r = ::read(m_file.get(), buffer + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return got;
}

} // namespace tovelin
