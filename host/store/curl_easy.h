#pragma once

#include <curl/curl.h>
#include <string>
#include <vector>

namespace tovelin {

// One libcurl transfer handle, cleaned up when this object goes; its connections are kept
// between the requests made with it. libcurl's global set-up runs once, before the first.
class CurlEasy
{
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* get() const { return m_handle; }

private:
    CURL* m_handle;
};

// A libcurl header list, freed when this object goes.
class CurlHeaders
{
public:
    explicit CurlHeaders(const std::vector<std::string>& lines);
    ~CurlHeaders();
    CurlHeaders(const CurlHeaders&) = delete;
    CurlHeaders& operator=(const CurlHeaders&) = delete;

    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

} // namespace tovelin
