/*
 * Translates a POSIX errno into the number the shared socket error table uses, so
 * socketErrorMessage gives the same words on every platform; an errno with no row falls back to
 * its own value.
 */
#include "upload/net/socket_error.h"

#include <cerrno>

namespace tovelin {

namespace {

struct ErrnoRow
{
    int posixError;
    int number;
};

// Searched from the top, first match wins; EMFILE and ENFILE share one number, so both give the
// same message.
constexpr ErrnoRow kErrnoMap[] = {
    {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},       {ECONNRESET, 10054},   {ECONNABORTED, 10053},
    {ENETDOWN, 10050},     {ENETUNREACH, 10051},     {EHOSTUNREACH, 10065}, {EHOSTDOWN, 10064},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {EACCES, 10013},       {EMFILE, 10024},
    {ENFILE, 10024},       {ENOBUFS, 10055},         {EINVAL, 10022},       {EINTR, 10004},
    {EAFNOSUPPORT, 10047}, {EPIPE, 10058},           {ENOTCONN, 10057},     {ENETRESET, 10052},
    {EISCONN, 10056},      {EALREADY, 10037},        {EINPROGRESS, 10036},  {ENOTSOCK, 10038},
    {EBADF, 10009},        {EFAULT, 10014},          {EMSGSIZE, 10040},     {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},
    {EDESTADDRREQ, 10039}, {ESOCKTNOSUPPORT, 10044},
};

} // namespace

int socketErrorNumber(int posixError)
{
    for (const ErrnoRow& row : kErrnoMap) {
        if (row.posixError == posixError) {
            return row.number;
        }
    }
    // Zero means no row matched; socketErrorMessageForErrno then passes the errno itself to the
    // message table.
    return 0;
}

std::string socketErrorMessageForErrno(int posixError)
{
    const int number = socketErrorNumber(posixError);
    return socketErrorMessage(number != 0 ? number : posixError);
}

} // namespace tovelin
