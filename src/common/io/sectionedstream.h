// A read-only window [start, end) of another stream, shown as a stream of its own. Internal:
// the packed stream dictionary hands these out; hosts never create one.
#pragma once

#include <cstdint>

#include "common/io/stream.h"
#include "common/string.h"

namespace ZELM::Common::IO {

// Positions are relative to the section start. The full stream is never owned, closed or
// flushed; it must outlive every use of the section. In shared mode every read first places
// the full stream; in exclusive mode reads go on from where the full stream stands, which the
// first read (or a seek) puts at the section position.
class SectionedStream : public Stream
{
public:
    SectionedStream(const BasicString<char>& name, Stream* fullStream, std::uint64_t sectionStart,
                    std::uint64_t sectionEnd, bool exclusiveAccess);
    ~SectionedStream() override;

    SectionedStream(const SectionedStream&) = delete;
    SectionedStream& operator=(const SectionedStream&) = delete;

    bool canRead() const override;
    bool canWrite() const override { return false; }
    bool canSeek() const override;
    bool isClosed() const override;
    std::uint64_t getLength() const override { return mSectionEnd - mSectionStart; }
    std::uint64_t getPosition() const override { return mCurrentPosition - mSectionStart; }
    const BasicString<char>& getName() const override { return mName; }

    // After close: reported, and 0.
    std::uint64_t read(void* buffer, std::uint64_t count) override;
    // Writes nothing; reported.
    void write(const void* buffer, std::uint64_t count) override;
    // A target outside [start, end], or an unknown origin, throws ArgumentOutOfRangeException
    // and changes nothing.
    std::uint64_t seek(std::int64_t offset, SeekOrigin origin) override;
    void flush() override {}
    // Forgets the full stream; it stays open.
    void close() override { mFullStream = nullptr; }

private:
    BasicString<char> mName;
    Stream* mFullStream;
    std::uint64_t mSectionStart;
    std::uint64_t mSectionEnd;
    std::uint64_t mCurrentPosition;
    bool mExclusiveAccess;
    // Exclusive mode: whether the full stream has been put at mCurrentPosition yet.
    bool mFullStreamPlaced = false;
};

} // namespace ZELM::Common::IO
