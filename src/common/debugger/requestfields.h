// The quiet field checks of the request handlers: a request comes from a peer, so a field
// that cannot be read is found here, before the reader, whose reports are for the host's own
// misuse.
#pragma once

#include <cstdint>

#include "common/network/message/messagereader.h"
#include "common/string.h"

namespace ZELM::Common::Debugger::RequestFields {

// Each reads one tagged field when the stream holds it whole with the expected tag; otherwise
// it returns false and leaves the stream where it was.
bool readU32(Network::Message::MessageReader& reader, std::uint32_t& value);
bool readBool(Network::Message::MessageReader& reader, bool& value);
bool readString(Network::Message::MessageReader& reader, BasicString<char>& value);
// A raw byte stream value, appended to target.
bool readByteStream(Network::Message::MessageReader& reader, IO::Stream* target);
// A raw byte stream value left where it is: the position of its first byte in the reader's
// stream and its count; the stream moves behind it.
bool skipByteStream(Network::Message::MessageReader& reader, std::uint64_t& start, std::uint32_t& count);

} // namespace ZELM::Common::Debugger::RequestFields
