#include "common/platform/directory.h"

#include <cerrno>
#include <climits>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/platform/fileerror.h"

namespace ZELM::Common::Platform::Directory {

namespace {

bool fail()
{
    File::Detail::setLastErrno(errno);
    return false;
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

bool create(const char* name)
{
    if (::mkdir(name, 0777) == 0)
        return true;
    return fail();
}

bool remove(const char* name)
{
    if (::rmdir(name) == 0)
        return true;
    // The system says EEXIST or ENOTEMPTY for a directory with entries; both mean the same.
    if (errno == EEXIST) {
        File::Detail::setLastErrno(ENOTEMPTY);
        return false;
    }
    return fail();
}

bool exists(const char* name)
{
    struct stat info;
    if (::stat(name, &info) != 0)
        return fail();
    return S_ISDIR(info.st_mode);
}

bool setCurrent(const char* path)
{
    if (::chdir(path) == 0)
        return true;
    return fail();
}

bool getCurrent(std::string& path)
{
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) {
            path = buffer.data();
            return true;
        }
        if (errno != ERANGE)
            return fail();
        buffer.resize(buffer.size() * 2);
    }
}

bool makeFullPath(const char* path, std::string& fullPath)
{
    if (!path || !*path) {
        File::Detail::setLastErrno(EINVAL);
        return false;
    }
    std::string joined;
    if (!isSeparator(path[0])) {
        if (!getCurrent(joined))
            return false;
        joined += '/';
    }
    joined += path;

    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t end = start;
        while (end < joined.size() && !isSeparator(joined[end]))
            ++end;
        std::string part = joined.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }

    std::string result;
    for (const std::string& part : parts) {
        result += '/';
        result += part;
    }
    if (result.empty() || isSeparator(joined.back()))
        result += '/';
    if (result.size() >= PATH_MAX) {
        File::Detail::setLastErrno(ENAMETOOLONG);
        return false;
    }
    fullPath = std::move(result);
    return true;
}

} // namespace ZELM::Common::Platform::Directory
