#include "upload/body/input_file.h"

#include "base/failure.h"
#include "base/windows_text.h"
#include "upload/body/open_failure.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace tovelin {

InputFile openInputFile(const std::string& path)
{
    // Others may read the file while it is open, none may write it: its length cannot
    // change before it is sent. A file another program is writing fails to open here.
    HANDLE file =
        ::CreateFileW(toUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw Failure(openFailureMessage(path, static_cast<int>(::GetLastError())));
    }
    // Only a file on disk has a length to announce; a console or a pipe has none.
    LARGE_INTEGER size{};
    const bool onDisk = ::GetFileType(file) == FILE_TYPE_DISK;
    if (onDisk && !::GetFileSizeEx(file, &size)) {
        const auto error = static_cast<int>(::GetLastError());
        ::CloseHandle(file);
        throw Failure(openFailureMessage(path, error));
    }
    // The body reads through a C run-time descriptor, the same calls as on POSIX; binary,
    // so no line end is translated. The descriptor owns the handle from here on.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        throw Failure(openFailureMessage(path, ERROR_TOO_MANY_OPEN_FILES));
    }
    return InputFile{FileHandle(fd), onDisk ? std::int64_t{size.QuadPart} : 0};
}

} // namespace tovelin
