// The interface of a dictionary of named streams.
#pragma once

#include "common/container/vector.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/string.h"

namespace ZELM::Common::IO {

class Stream;

class ZELM_COMMON_API StreamDictionary : public Memory::MemoryManaged
{
public:
    ~StreamDictionary() override;

    virtual bool canAddStream() const = 0;
    virtual bool canRemoveStream() const = 0;
    virtual bool isClosed() const = 0;
    virtual bool isEmpty() const = 0;
    virtual const BasicString<char>& getName() const = 0;
    // Stores the whole source stream under name; false when it cannot.
    virtual bool addStream(Stream* source, const BasicString<char>& name) = 0;
    virtual bool removeStream(const BasicString<char>& name) = 0;
    // A new stream that reads the stored stream, owned by the caller; null for an unknown name.
    virtual Stream* openStream(const BasicString<char>& name) = 0;
    virtual bool containsStream(const BasicString<char>& name) const = 0;
    // Appends every name, in ascending order, behind what names already holds.
    virtual void getStreamNames(Container::Vector<BasicString<char>>& names) const = 0;
    virtual void clear() = 0;
    virtual void close() = 0;
};

} // namespace ZELM::Common::IO
