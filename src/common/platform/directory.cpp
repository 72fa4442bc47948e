#include "common/platform/directory.h"

#include <cerrno>
#include <climits>
#include <cstring>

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

bool getCurrent(char* buffer, std::size_t size)
{
    if (::getcwd(buffer, size))
        return true;
    return fail();
}

namespace {

// A path being resolved by name, on the stack: paths are built without any heap.
class PathBuilder
{
public:
    // Appends the components of text, dropping "." and empty ones and taking "..", which
    // never climbs above the root, back out. False when the path grows beyond the buffer.
    bool addComponents(const char* text)
    {
        const char* at = text;
        while (*at) {
            while (isSeparator(*at))
                ++at;
            const char* end = at;
            while (*end && !isSeparator(*end))
                ++end;
            const std::size_t size = static_cast<std::size_t>(end - at);
            if (size == 2 && at[0] == '.' && at[1] == '.') {
                while (mLength > 0 && mText[mLength - 1] != '/')
                    --mLength;
                if (mLength > 0)
                    --mLength;
            } else if (size > 0 && !(size == 1 && at[0] == '.')) {
                if (mLength + 1 + size >= sizeof mText)
                    return false;
                mText[mLength++] = '/';
                std::memcpy(mText + mLength, at, size);
                mLength += size;
            }
            at = end;
        }
        return true;
    }
    void addSeparator() { mText[mLength++] = '/'; }
    std::size_t length() const { return mLength; }
    const char* text() const { return mText; }

private:
    // Twice the limit, so that a path that climbs back with ".." may pass through longer ones.
    char mText[2 * PATH_MAX];
    std::size_t mLength = 0;
};

} // namespace

bool makeFullPath(const char* path, char* fullPath, std::size_t size)
{
    if (!path || !*path) {
        File::Detail::setLastErrno(EINVAL);
        return false;
    }
    PathBuilder builder;
    bool fits = true;
    if (!isSeparator(path[0])) {
        char current[PATH_MAX];
        if (!getCurrent(current, sizeof current))
            return false;
        fits = builder.addComponents(current);
    }
    fits = fits && builder.addComponents(path);
    if (fits && (builder.length() == 0 || isSeparator(path[std::strlen(path) - 1])))
        builder.addSeparator();
    if (!fits || builder.length() >= PATH_MAX || builder.length() >= size) {
        File::Detail::setLastErrno(ENAMETOOLONG);
        return false;
    }
    std::memcpy(fullPath, builder.text(), builder.length());
    fullPath[builder.length()] = 0;
    return true;
}

} // namespace ZELM::Common::Platform::Directory
