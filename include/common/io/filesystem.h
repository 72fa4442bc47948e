// The host's facade over files and directories: file streams for the usual ways of opening a
// file, existence tests, deletion, path parts, full paths, the working directory, directories.
#pragma once

#include "common/container/list.h"
#include "common/export.h"
#include "common/io/directoryexceptions.h"
#include "common/io/filestream.h"
#include "common/memory/memorymanaged.h"
#include "common/sharedptr.h"
#include "common/string.h"

namespace ZELM::Common::IO {

// Streams are created on the file system's allocator; they may outlive the file system only as
// long as that allocator lives. Path functions take '/' and '\\' as separators and a leading
// "X:" as a drive, and keep the separators they were given; getFullPath builds with '/'.
class ZELM_COMMON_API FileSystem : public Memory::MemoryManaged
{
public:
    using FileStreamPtr = SharedPtr<FileStream, SimpleReferenceCount, StandartObjectPolicy>;

    FileSystem();
    ~FileSystem() override;

    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    virtual bool canWrite() const { return true; }
    // Opens a new stream; the exceptions of FileStream::open pass on and no stream survives them.
    // Read access to an existing file (FACCESS_READ, FMODE_OPEN) opens only a regular file: a
    // directory, a named pipe or a device is refused with UnAuthorizedAccessException, without
    // waiting for a writer.
    virtual FileStreamPtr createFileStream(const BasicString<char>& fileName, FileStream::FileAccess access,
                                           FileStream::FileMode mode);
    // Read only, an existing regular file (as createFileStream with FACCESS_READ, FMODE_OPEN).
    virtual FileStreamPtr openFile(const BasicString<char>& fileName);
    // Read and write; throws FileExistException when the file exists.
    virtual FileStreamPtr createNewFile(const BasicString<char>& fileName);
    // A new file of a unique name in the temporary directory, created exclusively and readable
    // and writable by its owner only. Its name is recorded before the stream takes the file; a
    // file handed out is never deleted by the file system. Throws IOException when no file can
    // be made; a call that throws leaves no file behind.
    virtual FileStreamPtr createTemporaryFile();
    // Read and write at the end of an existing file.
    virtual FileStreamPtr appendFile(const BasicString<char>& fileName);
    // True when the file can be opened for reading; false for a directory.
    virtual bool existsFile(const BasicString<char>& fileName);
    // Removes the file. Whether that succeeds is neither returned nor reported, and nothing is
    // thrown: a missing file, a directory or a refused removal are all passed over.
    virtual void deleteFile(const BasicString<char>& fileName);

    // The last component: name and extension ("level1.map"); empty for a trailing separator.
    virtual BasicString<char> getFileName(const BasicString<char>& path) const;
    virtual BasicString<char> getFileNameWithoutExtension(const BasicString<char>& path) const;
    // Without its dot; empty when there is none.
    virtual BasicString<char> getFileExtension(const BasicString<char>& path) const;
    // Absolute, from the working directory; throws ArgumentException when none can be made.
    virtual BasicString<char> getFullPath(const BasicString<char>& path) const;
    // Drive and directory with its trailing separator ("C:\data\maps\").
    virtual BasicString<char> getDirectoryName(const BasicString<char>& path) const;

    // An empty path changes nothing; a bad one throws DirectoryNotFoundException.
    virtual void setCurrentWorkingDir(const BasicString<char>& path);
    virtual BasicString<char> getCurrentWorkingDir() const;

    // Creates one directory whose parent exists. Throws ArgumentException (missing parent),
    // DirectoryExistsException, or DirectoryException for any other failure.
    virtual void createDirectory(const BasicString<char>& dirName);
    // Removes an empty directory; recursive has no effect. Throws ArgumentException (missing),
    // UnAuthorizedAccessException, DirectoryNotEmptyException or DirectoryException.
    virtual void deleteDirectory(const BasicString<char>& dirName, bool recursive);
    virtual bool existsDirectory(const BasicString<char>& dirName);

private:
    Container::List<BasicString<char>> mTemporaryFiles;
};

} // namespace ZELM::Common::IO
