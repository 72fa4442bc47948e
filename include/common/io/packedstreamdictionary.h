// Named streams packed one after another into one seekable stream, behind a 21-byte big-endian
// header and in front of a table of names and positions.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/container/lookup.h"
#include "common/export.h"
#include "common/io/streamdictionary.h"

// The longest stream name, in bytes; a name of exactly this length is allowed.
#define Z_PACKED_DICT_MAXNAMELENGTH 4096

namespace ZELM::Common::IO {

// The dictionary's own allocator (the one it was placed on) serves its table, its buffers and
// the streams it hands out. The underlying stream is never owned, closed or flushed here.
class ZELM_COMMON_API PackedStreamDictionary : public StreamDictionary
{
public:
    // Where a stored stream lies: absolute positions in the underlying stream, [mStart, mEnd).
    struct StreamEntry
    {
        std::uint64_t mStart;
        std::uint64_t mEnd;
    };

    // openStream hands out sectioned streams, wrapped in a buffered stream of bufferSize bytes
    // when bufferSize is 1 or more; exclusiveAccess spares them a seek before every read.
    explicit PackedStreamDictionary(bool exclusiveAccess = false, int bufferSize = 8192);
    // Closes: an open, changed dictionary writes its table.
    ~PackedStreamDictionary() override;

    // Opens the dictionary at the stream's current position: creates a new one when createNew
    // is set or the stream is empty, otherwise reads the one there. Returns false, with an
    // Error log record of the reporter "Common", for an unsuitable or foreign stream, and
    // false after an assertion for a damaged table. A dictionary that is open is closed first.
    bool open(Stream* underlyingStream, bool createNew);

    bool canAddStream() const override;
    bool canRemoveStream() const override;
    bool isClosed() const override;
    bool isEmpty() const override;
    const BasicString<char>& getName() const override;
    // Copies the whole source, from its start, behind the stored streams. False, with an Error
    // log record, without a writable underlying stream, for a name longer than
    // Z_PACKED_DICT_MAXNAMELENGTH or one that is stored already.
    bool addStream(Stream* source, const BasicString<char>& name) override;
    // Not supported: reported, false.
    bool removeStream(const BasicString<char>& name) override;
    Stream* openStream(const BasicString<char>& name) override;
    bool containsStream(const BasicString<char>& name) const override;
    void getStreamNames(Container::Vector<BasicString<char>>& names) const override;
    // Forgets every stored stream; their bytes are overwritten by the next ones added.
    void clear() override;
    // Writes the table when the dictionary was changed, then lets the underlying stream go.
    // The table stays readable in memory.
    void close() override;

private:
    // Names in byte order up to the first zero of either, as BasicString's operator< orders
    // them, compared without a call per step of a look-up.
    struct NameOrder
    {
        bool operator()(const BasicString<char>& left, const BasicString<char>& right) const
        {
            return std::strcmp(left.c_str(), right.c_str()) < 0;
        }
    };
    using Entries = Container::LookUp<BasicString<char>, StreamEntry, NameOrder>;

    // Takes the table from the stream in large pieces.
    class TableReader;

    bool readTable(std::uint64_t tablePosition);
    bool readEntries(TableReader& reader, char* name);
    void writeTable();
    const SharedPtr<Memory::Allocator>& ownAllocator() const;

    Stream* mUnderlyingStream;
    BasicString<char> mStreamName;
    // Where the table's nodes come from: a pool on the dictionary's allocator.
    SharedPtr<Memory::Allocator> mNodePool;
    Entries mEntries;
    std::uint64_t mDataEnd;
    std::uint64_t mHeaderPosition;
    bool mModified;
    std::int32_t mStreamBufferSize;
    bool mExclusiveAccess;
};

} // namespace ZELM::Common::IO
