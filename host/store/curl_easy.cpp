#include "host/store/curl_easy.h"

#include <new>

namespace tovelin {

namespace {

// libcurl's global state, set up once for the process and never torn down while
// transfers may run.
struct CurlLibrary
{
    CurlLibrary() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

} // namespace

CurlEasy::CurlEasy()
{
    static const CurlLibrary kLibrary;
    m_handle = curl_easy_init();
    if (m_handle == nullptr) {
        throw std::bad_alloc();
    }
}

CurlEasy::~CurlEasy()
{
    curl_easy_cleanup(m_handle);
}

CurlHeaders::CurlHeaders(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(m_list, line.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(m_list);
            throw std::bad_alloc();
        }
        m_list = grown;
    }
}

CurlHeaders::~CurlHeaders()
{
    curl_slist_free_all(m_list);
}

} // namespace tovelin
