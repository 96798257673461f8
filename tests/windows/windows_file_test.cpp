#include "base/failure.h"
#include "base/windows_text.h"
#include "tests/support/temp_dir.h"
#include "upload/body/form_data_body.h"
#include "upload/body/system_error_text.h"
#include "upload/upload_job.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <windows.h>

namespace tovelin {
namespace {

using test::TempDir;

struct HandleCloser
{
    void operator()(HANDLE handle) const
    {
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Another program's open of the file: the access it wants and what it lets others do.
Handle openAs(const std::string& path, DWORD access, DWORD share)
{
    return Handle(::CreateFileW(toUtf16(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool opened(const Handle& handle)
{
    return handle.get() != INVALID_HANDLE_VALUE;
}

std::string drain(FormDataBody& body)
{
    std::string out;
    char buffer[4096];
    for (std::size_t got; (got = body.read(buffer, sizeof buffer)) != 0;) {
        out.append(buffer, got);
    }
    return out;
}

std::string partOf(const std::string& path, const std::string& content)
{
    FormDataBody body;
    body.addFilePart("file", path, "application/octet-stream");
    std::string bytes = drain(body);
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), body.length());
    EXPECT_NE(bytes.find("\r\n\r\n" + content + "\r\n--"), std::string::npos);
    return bytes;
}

std::string fullPath(const std::string& path)
{
    const std::wstring wide = toUtf16(path);
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = ::GetFullPathNameW(wide.c_str(), MAX_PATH * 4, buffer, nullptr);
    return toUtf8(std::wstring_view(buffer, length));
}

TEST(WindowsFile, WhileAPartIsOpenOthersMayReadButNotWrite)
{
    const TempDir dir;
    const std::string path = dir.write("held.txt", "abc");
    {
        FormDataBody body;
        body.addFilePart("file", path, "application/octet-stream");

        const Handle writer = openAs(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_FALSE(opened(writer));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        const Handle reader = openAs(path, GENERIC_READ, FILE_SHARE_READ);
        EXPECT_TRUE(opened(reader));

        EXPECT_NE(drain(body).find("\r\n\r\nabc\r\n--"), std::string::npos);
    }
    // Released with the body: writers are welcome again.
    EXPECT_TRUE(opened(openAs(path, GENERIC_WRITE, FILE_SHARE_READ)));
}

TEST(WindowsFile, AFileAnotherProgramOnlyReadsIsSentWhole)
{
    const TempDir dir;
    const std::string content(100000, 'r');
    const std::string path = dir.write("read elsewhere.bin", content);
    const Handle reader = openAs(path, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(opened(reader));
    EXPECT_EQ(UploadJob(path).byteSize(), 100000);
    const std::string bytes = partOf(path, content);
    EXPECT_EQ(bytes.size(), 158U + std::string("read elsewhere.bin").size() + content.size());
}

std::string trimmed(std::string text)
{
    while (!text.empty() && std::string(" .\r\n").find(text.back()) != std::string::npos) {
        text.pop_back();
    }
    return text;
}

TEST(WindowsFile, OpenFailuresNameTheAbsolutePathAndTheSystemsReason)
{
    const TempDir dir;
    const std::string written = dir.write("written.txt", "abc");
    const Handle writer = openAs(written, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(opened(writer));
    const std::string folder = dir.path().string();
    const struct
    {
        const char* what;
        std::string path;
        DWORD error;
    } cases[] = {
        {"another program writes it", written, ERROR_SHARING_VIOLATION},
        {"missing", folder + "\\missing.txt", ERROR_FILE_NOT_FOUND},
        {"missing folder", folder + "\\none\\missing.txt", ERROR_PATH_NOT_FOUND},
        {"a folder", folder, ERROR_ACCESS_DENIED},
        {"relative and missing", "relative-missing.txt", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        const std::string reason = trimmed(systemErrorText(static_cast<int>(c.error)));
        ASSERT_FALSE(reason.empty()) << c.what;
        const std::string expected = "Cannot open file \"" + fullPath(c.path) + "\". " + reason;
        const UploadJob job(c.path);
        ASSERT_TRUE(job.settled()) << c.what;
        EXPECT_EQ(job.settled()->kind, UploadOutcome::Kind::OpenFailed) << c.what;
        EXPECT_EQ(job.settled()->text, expected) << c.what;
        try {
            FormDataBody body;
            body.addFilePart("file", c.path, "application/octet-stream");
            ADD_FAILURE() << c.what << ": opened";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.what(), expected) << c.what;
        }
    }
}

TEST(WindowsFile, TheSystemsReasonLosesTrailingPeriodsSpacesAndLineBreaks)
{
    // Windows ends its texts with a period and CR LF; the message must end in the words.
    const std::string raw = systemErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(raw.empty());
    const TempDir dir;
    const UploadJob job(dir.path().string() + "\\gone.txt");
    ASSERT_TRUE(job.settled());
    const std::string& message = job.settled()->text;
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(std::string(" .\r\n").find(message.back()), std::string::npos) << message;
}

TEST(WindowsFile, ACyrillicNameTravelsAsUtf8AndNamesTheFileOnDisk)
{
    const TempDir dir;
    const std::string name = "Отчёт за май.txt";
    const std::string content = "данные";
    const std::string path = dir.write(name, content);
    // On disk under its own UTF-16 name, not under bytes of some code page.
    const std::wstring wide = dir.path().wstring() + L"\\Отчёт за май.txt";
    ASSERT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_EQ(UploadJob(path).byteSize(), static_cast<std::int64_t>(content.size()));
    const std::string bytes = partOf(path, content);
    EXPECT_NE(bytes.find("; filename=\"" + name + "\"\r\n"), std::string::npos);
    EXPECT_EQ(bytes.size(), 158 + name.size() + content.size());
}

TEST(WindowsFile, OnlyTheFilesOwnNameIsSentWhicheverSlashSeparates)
{
    const TempDir dir;
    std::filesystem::create_directories(dir.path() / "home" / "user");
    dir.write("home/user/plan.txt", "abc");
    const std::string folder = dir.path().string();
    for (const std::string& path :
         {folder + "\\home\\user\\plan.txt", folder + "/home/user/plan.txt"}) {
        const std::string bytes = partOf(path, "abc");
        EXPECT_NE(bytes.find("; filename=\"plan.txt\"\r\n"), std::string::npos) << path;
    }
}

} // namespace
} // namespace tovelin
