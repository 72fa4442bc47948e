// A fresh temporary directory per test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace ZelmTest {

class TempDir
{
public:
    TempDir()
    {
        std::random_device seed;
        std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path candidate = base / ("zelm-test-" + std::to_string(seed()));
            // create_directory returns false when the name already exists, so a directory that
            // belongs to someone else is not taken over; the loop draws another number, up to 100
            // times. Other errors throw from here.
            if (std::filesystem::create_directory(candidate)) {
                mPath = candidate;
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary directory");
    }
    ~TempDir()
    {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, since an exception leaving the
        // destructor would end the program.
        std::filesystem::remove_all(mPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return mPath; }
    std::string file(const std::string& name) const { return (mPath / name).string(); }

private:
    std::filesystem::path mPath;
};

} // namespace ZelmTest
