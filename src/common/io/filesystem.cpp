#include "common/io/filesystem.h"

#include <climits>
#include <string>
#include <string_view>

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"
#include "common/io/fullpath.h"
#include "common/memory/ownallocator.h"
#include "common/platform/directory.h"
#include "common/platform/file.h"

namespace ZELM::Common::IO {

namespace File = Platform::File;
namespace Directory = Platform::Directory;

namespace {

// A path taken apart the way drive-letter systems do: drive "X:", directory up to and with
// the last separator, then the name and, from its last dot, the extension (dot included).
struct PathParts
{
    std::string_view drive;
    std::string_view directory;
    std::string_view name;
    std::string_view extension;
};

PathParts splitPath(const BasicString<char>& path)
{
    std::string_view rest(path.c_str(), path.getLength());
    PathParts parts;
    if (rest.size() >= 2 && rest[1] == ':') {
        parts.drive = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    const std::size_t lastSeparator = rest.find_last_of("/\\");
    if (lastSeparator != std::string_view::npos) {
        parts.directory = rest.substr(0, lastSeparator + 1);
        rest.remove_prefix(lastSeparator + 1);
    }
    const std::size_t lastDot = rest.rfind('.');
    if (lastDot != std::string_view::npos) {
        parts.extension = rest.substr(lastDot);
        rest = rest.substr(0, lastDot);
    }
    parts.name = rest;
    return parts;
}

// The pieces run together on the string allocator, with no copy anywhere else.
BasicString<char> toString(std::string_view text, std::string_view more = {})
{
    BasicString<char> result;
    result.reserve(static_cast<std::uint32_t>(text.size() + more.size()));
    for (const std::string_view piece : {text, more})
        for (const char c : piece)
            result.append(c);
    return result;
}

// A new closed stream on allocator. A pointer that finds no count block comes back empty, its
// stream already gone: that is the allocator running out too.
FileSystem::FileStreamPtr newFileStream(const SharedPtr<Memory::Allocator>& allocator)
{
    FileSystem::FileStreamPtr stream(new (allocator) FileStream());
    if (!stream)
        Memory::throwOutOfMemory();
    return stream;
}

} // namespace

FileSystem::FileSystem() : mTemporaryFiles(Memory::ownOrGlobal(mAllocator)) {}

FileSystem::~FileSystem() = default;

FileSystem::FileStreamPtr FileSystem::createFileStream(const BasicString<char>& fileName, FileStream::FileAccess access,
                                                       FileStream::FileMode mode)
{
    FileStreamPtr stream = newFileStream(Memory::ownOrGlobal(mAllocator));
    // On a throw the pointer goes, and with it the stream. Reading an existing file is how the
    // readers open documents, included and Inline files: a named pipe there would block them.
    const bool regularOnly = access == FileStream::FACCESS_READ && mode == FileStream::FMODE_OPEN;
    stream->openAs(fileName, access, mode, regularOnly);
    return stream;
}

FileSystem::FileStreamPtr FileSystem::openFile(const BasicString<char>& fileName)
{
    return createFileStream(fileName, FileStream::FACCESS_READ, FileStream::FMODE_OPEN);
}

FileSystem::FileStreamPtr FileSystem::createNewFile(const BasicString<char>& fileName)
{
    return createFileStream(fileName, FileStream::FACCESS_READWRITE, FileStream::FMODE_CREATENEW);
}

FileSystem::FileStreamPtr FileSystem::appendFile(const BasicString<char>& fileName)
{
    return createFileStream(fileName, FileStream::FACCESS_READWRITE, FileStream::FMODE_APPEND);
}

FileSystem::FileStreamPtr FileSystem::createTemporaryFile()
{
    const SharedPtr<Memory::Allocator>& allocator = Memory::ownOrGlobal(mAllocator);
    FileStreamPtr stream = newFileStream(allocator);
    // The file is made under a name nobody else can have chosen, and the stream keeps the
    // descriptor that made it: reopening the name would let another user swap the file first.
    std::string name;
    const int fd = File::createTemporaryFile(name);
    if (fd < 0)
        Exceptions::throwException<IOException>("FileSystem: Cannot create a temporary file '" +
                                                BasicString<char>(name.c_str(), allocator) + "'");
    // The name is recorded before the stream takes the file. When either step runs out of
    // memory the file goes again, so a call that throws leaves nothing on the disk.
    try {
        mTemporaryFiles.push_back(BasicString<char>(name.c_str(), mTemporaryFiles.getAllocator()));
        stream->adoptDescriptor(fd, mTemporaryFiles.back(), FileStream::FACCESS_READWRITE, FileStream::FMODE_CREATE);
    } catch (...) {
        // adoptDescriptor takes the descriptor only in its last step, which cannot throw.
        File::close(fd);
        (void)File::remove(name.c_str());
        throw;
    }
    return stream;
}

bool FileSystem::existsFile(const BasicString<char>& fileName)
{
    return File::isReadableFile(fileName.c_str());
}

void FileSystem::deleteFile(const BasicString<char>& fileName)
{
    // Hosts delete files that may not be there: the outcome is neither answered nor reported.
    (void)File::remove(fileName.c_str());
}

BasicString<char> FileSystem::getFileName(const BasicString<char>& path) const
{
    const PathParts parts = splitPath(path);
    return toString(parts.name, parts.extension);
}

BasicString<char> FileSystem::getFileNameWithoutExtension(const BasicString<char>& path) const
{
    return toString(splitPath(path).name);
}

BasicString<char> FileSystem::getFileExtension(const BasicString<char>& path) const
{
    const std::string_view extension = splitPath(path).extension;
    return extension.empty() ? BasicString<char>() : toString(extension.substr(1));
}

BasicString<char> FileSystem::getFullPath(const BasicString<char>& path) const
{
    return buildFullPath(path);
}

BasicString<char> FileSystem::getDirectoryName(const BasicString<char>& path) const
{
    const PathParts parts = splitPath(path);
    return toString(parts.drive, parts.directory);
}

void FileSystem::setCurrentWorkingDir(const BasicString<char>& path)
{
    if (path.getLength() == 0)
        return;
    if (!Directory::setCurrent(path.c_str()))
        Exceptions::throwException<DirectoryNotFoundException>(
            path, "FileSystem: Cannot set current working directory to invalid directory name");
}

BasicString<char> FileSystem::getCurrentWorkingDir() const
{
    char path[PATH_MAX];
    if (!Directory::getCurrent(path, sizeof path))
        Exceptions::throwException<IOException>("FileSystem: Cannot get current working directory - internal error ?");
    return BasicString<char>(path);
}

void FileSystem::createDirectory(const BasicString<char>& dirName)
{
    if (Directory::create(dirName.c_str()))
        return;
    switch (File::lastError()) {
    case File::FERR_NOTFOUND:
        Exceptions::throwException<Exceptions::ArgumentException>("FileSystem: Directory name is malformed", "dirName");
    case File::FERR_EXISTS:
        Exceptions::throwException<DirectoryExistsException>(
            dirName, "FileSystem: Cannot create the directory, it already exists");
    default:
        break;
    }
    Z_REPORT("Unkown error code");
    // The directory is not there; the caller must not go on as if it were.
    Exceptions::throwException<DirectoryException>(dirName, "FileSystem: Cannot create the directory");
}

void FileSystem::deleteDirectory(const BasicString<char>& dirName, bool)
{
    if (Directory::remove(dirName.c_str()))
        return;
    switch (File::lastError()) {
    case File::FERR_NOTFOUND:
        Exceptions::throwException<Exceptions::ArgumentException>("FileSystem: Directory name is malformed", "dirName");
    case File::FERR_ACCESS:
    case File::FERR_BUSY:
        Exceptions::throwException<Exceptions::UnAuthorizedAccessException>(
            "FileSystem: Cannot delete directory because there is an opened file in the directory");
    case File::FERR_NOTEMPTY:
        Exceptions::throwException<DirectoryNotEmptyException>(
            dirName, "FileSystem: Directory cannot be deleted because it is not empty");
    default:
        break;
    }
    Z_REPORT("Unkown error code");
    Exceptions::throwException<DirectoryException>(dirName,
                                                   "FileSystem: Cannot delete the directory '" + dirName + "'");
}

bool FileSystem::existsDirectory(const BasicString<char>& dirName)
{
    return Directory::exists(dirName.c_str());
}

} // namespace ZELM::Common::IO
