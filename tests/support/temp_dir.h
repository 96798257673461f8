#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovelin::test {

// A fresh folder under the system's temporary folder, only its owner's, removed with
// everything in it. Names go in and come out as UTF-8 on every system.
class TempDir
{
public:
    TempDir()
    {
        const auto base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto candidate = base / ("tovelin-" + std::to_string(random()));
            // Made here or not at all: a folder someone else made is never taken over.
            if (std::filesystem::create_directory(candidate)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
                m_path = candidate;
                return;
            }
        }
        throw std::runtime_error("no fresh temporary folder");
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Writes a file of the given bytes and returns its full path.
    std::string write(std::string_view name, std::string_view bytes) const
    {
        const auto file = m_path / fromUtf8(name);
        std::ofstream(file, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const std::u8string utf8 = file.u8string();
        return std::string(utf8.begin(), utf8.end());
    }

    // A file of the given length (sparse where the file system allows).
    std::string sized(std::string_view name, std::uintmax_t length) const
    {
        std::string file = write(name, "");
        std::filesystem::resize_file(fromUtf8(file), length);
        return file;
    }

private:
    // Through char8_t: a narrow path on Windows is read in the ANSI code page.
    static std::filesystem::path fromUtf8(std::string_view name)
    {
        return std::filesystem::path(std::u8string(name.begin(), name.end()));
    }

    std::filesystem::path m_path;
};

} // namespace tovelin::test
