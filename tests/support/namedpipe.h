// A named pipe without a writer, for tests of readers that must refuse it. Should a reader open
// it and wait for a writer, a guard thread opens it for writing and closes it at once, so the
// reader sees an empty file and the test fails on its result instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace ZelmTest {

class NamedPipe
{
public:
    explicit NamedPipe(std::string path) : mPath(std::move(path))
    {
        mMade = ::mkfifo(mPath.c_str(), 0600) == 0;
        if (mMade)
            mGuard = std::thread([this] { guard(); });
    }
    ~NamedPipe()
    {
        mDone.store(true);
        if (mGuard.joinable())
            mGuard.join();
        if (mMade)
            ::unlink(mPath.c_str());
    }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool made() const { return mMade; }

private:
    void guard()
    {
        // A non-blocking open for writing succeeds only while a reader holds the pipe open.
        while (!mDone.load()) {
            const int fd = ::open(mPath.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::yield();
        }
    }

    std::string mPath;
    bool mMade = false;
    std::atomic<bool> mDone{false};
    std::thread mGuard;
};

} // namespace ZelmTest
