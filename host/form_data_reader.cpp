#include "host/form_data_reader.h"

#include <utility>

namespace tovelin {

FormDataReader::FormDataReader(std::string_view boundary, HeadHandler onHead,
                               ContentHandler onContent)
    : m_delimiter("\r\n--" + std::string(boundary)), m_onHead(std::move(onHead)),
      m_onContent(std::move(onContent))
{
    // The first delimiter may open the body without the line break in front of it.
    m_pending = "\r\n";
}

bool FormDataReader::feed(std::string_view bytes)
{
    if (m_state == State::Failed) {
        return false;
    }
    if (m_state == State::Done) {
        return true; // the epilogue means nothing
    }
    m_pending.append(bytes);
    while (step()) {
    }
    return m_state != State::Failed;
}

bool FormDataReader::emit(std::size_t length)
{
    if (length > 0 && !m_onContent(m_pending.data(), length)) {
        m_state = State::Failed;
        return false;
    }
    m_pending.erase(0, length);
    return true;
}

// One transition; false when more bytes are needed or the reading ended.
bool FormDataReader::step()
{
    switch (m_state) {
    case State::Preamble: {
        const std::size_t at = m_pending.find(m_delimiter);
        if (at == std::string::npos) {
            // Keep only what could still be the start of the delimiter.
            if (m_pending.size() >= m_delimiter.size()) {
                m_pending.erase(0, m_pending.size() - m_delimiter.size() + 1);
            }
            return false;
        }
        m_pending.erase(0, at + m_delimiter.size());
        m_state = State::AfterDelimiter;
        return true;
    }
    case State::AfterDelimiter: {
        // Transport padding (blanks) may follow a delimiter.
        std::size_t i = 0;
        while (i < m_pending.size() && (m_pending[i] == ' ' || m_pending[i] == '\t')) {
            ++i;
        }
        if (m_pending.size() < i + 2) {
            if (m_pending.size() > 1024) {
                m_state = State::Failed;
            }
            return false;
        }
        if (m_pending.compare(i, 2, "--") == 0) {
            m_pending.clear();
            m_state = State::Done;
            return false;
        }
        if (m_pending.compare(i, 2, "\r\n") != 0) {
            m_state = State::Failed;
            return false;
        }
        m_pending.erase(0, i + 2);
        m_state = State::Head;
        return true;
    }
    case State::Head: {
        // A part with no header lines has its empty line at once.
        const std::size_t end = m_pending.starts_with("\r\n") ? 0 : m_pending.find("\r\n\r\n");
        if (end == std::string::npos) {
            // The last three bytes may be the start of the empty line after a head that fits.
            if (m_pending.size() > kMaxHeadBytes + 3) {
                m_state = State::Failed;
            }
            return false;
        }
        if (end > kMaxHeadBytes) {
            m_state = State::Failed;
            return false;
        }
        const PartHead head = parsePartHead(std::string_view(m_pending).substr(0, end));
        m_pending.erase(0, end == 0 ? 2 : end + 4);
        if (!m_onHead(head)) {
            m_state = State::Failed;
            return false;
        }
        m_state = State::Content;
        return true;
    }
    case State::Content: {
        const std::size_t at = m_pending.find(m_delimiter);
        if (at == std::string::npos) {
            // Hand over all but what could still be the start of the delimiter.
            if (m_pending.size() >= m_delimiter.size()) {
                emit(m_pending.size() - m_delimiter.size() + 1);
            }
            return false;
        }
        if (!emit(at)) {
            return false;
        }
        m_pending.erase(0, m_delimiter.size());
        m_state = State::AfterDelimiter;
        return true;
    }
    case State::Done:
    case State::Failed:
        return false;
    }
    return false;
}

} // namespace tovelin
