/*
 * Writes a client's value into a variable of an object instance. readMessage takes the three IDs
 * and leaves the value in the request's stream. handleMessage resolves instance and variable,
 * copies the value's bytes out, checks that they form exactly one value of the variable's type and
 * hands setVariableData a private copy. The checks come before the write, so the instance sees
 * only a value whose shape fits.
 */
#include "common/debugger/setvariablemsghandler.h"

#include <memory>

#include "common/container/vector.h"
#include "common/debug/assert.h"
#include "common/debugger/module.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/protocol.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/message/peerreport.h"
#include "modelsupport.h"
#include "requestfields.h"
#include "requesthandlers.h"
#include "valuetypes.h"

namespace ZELM::Common::Debugger {

using namespace HandlerSupport;

namespace {

// The caller must make sure that four bytes are readable. Each byte is widened before its shift,
// so a first byte of 128 or more does not overflow a signed int. Bytes 0, 0, 1, 2 give 258.
std::uint32_t bigEndian32(const std::uint8_t* at)
{
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// Whether [at, end) starts with one whole untagged payload of the element code; moves at past it.
bool skipElement(const std::uint8_t*& at, const std::uint8_t* end, unsigned code)
{
    // Stays false unless the visitor runs to its end, so a code for which visitElement calls
    // nothing counts as not fitting.
    bool fits = false;
    ValueTypes::visitElement(code, [&](auto tag) {
        using T = typename decltype(tag)::Type;
        std::uint64_t size = Network::Message::StreamIDDetail::minPayloadSize<T>();
        if constexpr (!Network::Message::StreamIDDetail::isFixedSize<T>()) {
            // The four bytes of the length prefix must be there before they are read.
            if (end - at < 4)
                return;
            const std::uint64_t count = bigEndian32(at);
            at += 4;
            // A string's prefix counts bytes, that of the other variable-size types two-byte
            // units: a prefix of 3 stands for 3 or 6 bytes. The 64-bit arithmetic keeps the
            // doubling from wrapping.
            size = std::is_same_v<T, BasicString<char>> ? count : 2 * count;
        }
        // The size is compared with what is left before at moves, so at never passes end.
        if (static_cast<std::uint64_t>(end - at) < size)
            return;
        at += size;
        fits = true;
    });
    return fits;
}

// Whether bytes hold exactly one tagged value of code, checked without reading it, so that a
// malformed request from a peer never reaches the host's variable or its assert callback.
bool holdsValue(const Container::Vector<std::uint8_t>& bytes, unsigned code)
{
    // The first byte is the type tag and must equal the variable's own code; no conversion between
    // types is attempted.
    if (bytes.empty() || bytes[0] != code)
        return false;
    const std::uint8_t* at = bytes.data() + 1;
    const std::uint8_t* end = bytes.data() + bytes.size();
    // Codes below 128 are single values. From 128 on the value is an array: a four-byte count,
    // then that many untagged elements of code - 128, so 130 holds elements of code 2. Comparing
    // at with end turns away trailing bytes.
    if (code < 128)
        return skipElement(at, end, code) && at == end;
    if (end - at < 4)
        return false;
    const std::uint32_t count = bigEndian32(at);
    at += 4;
    // A count larger than the elements present fails at the first one that does not fit. With a
    // count of 0 the loop is skipped and nothing may follow the count.
    for (std::uint32_t i = 0; i < count; ++i)
        if (!skipElement(at, end, code - 128))
            return false;
    return at == end;
}

// The reply names the request as the reading one does.
constexpr RequestWords WORDS{"getVariableData", "id", "ObjectInstance"};

} // namespace

SetVariableMsgHandler::SetVariableMsgHandler(Server* server)
    : MessageHandler(Protocol::setVariableMessage), mServer(server), mModuleID(0), mObjInstanceID(0), mVariableID(0),
      mObjectInstance(nullptr)
{
}

bool SetVariableMsgHandler::readMessage(Network::Message::MessageReader& reader)
{
    const char* failed = nullptr;
    // The last test only asks that something follows the three IDs; whether it is a usable value
    // is decided in handleMessage, once the variable's type is known.
    if (!RequestFields::readU32(reader, mModuleID))
        failed = "Couldn't read the mModuleID out of the ";
    else if (!RequestFields::readU32(reader, mObjInstanceID))
        failed = "Couldn't read the objInstanceID out of the ";
    else if (!RequestFields::readU32(reader, mVariableID))
        failed = "Couldn't read the variableName out of the ";
    else if (reader.isFinished())
        failed = "No data to set to variable out of the ";
    if (!failed)
        return true;
    Z_PEER_ERROR(Text(failed) + Protocol::Description::setVariableMessage);
    return false;
}

bool SetVariableMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    reset();
    // Cleared so that a request that fails early does not leave the instance of the previous one
    // in the member.
    mObjectInstance = nullptr;
    if (!readMessage(reader))
        return false;
    ClientInfo* client = requestClient(mServer, connectionID, CLIENT_MISSING);
    if (!client)
        return false;
    Module* module = nullptr;
    mResultCode = checkInstance(mServer, client, mModuleID, mObjInstanceID, module, mObjectInstance);
    Text text;
    if (mResultCode != Protocol::RESULT_SUCCESS) {
        text = checkFailureText(mResultCode, client, WORDS, module, mModuleID, mObjInstanceID);
    } else {
        const Text head = moduleHead(client, WORDS, module);
        const Text typeName = str(mObjectInstance->getType()->getName());
        VariableInstance* variable = nullptr;
        // The type is asked first and the instance second; variable may be used only after both
        // have agreed.
        if (!mObjectInstance->getType()->existsVariable(mVariableID) ||
            !mObjectInstance->getVariableInstance(variable, mVariableID)) {
            mResultCode = Protocol::RESULT_UNKNOWN_VARIABLE;
            text =
                head + ") within ObjectType: " + typeName + " that doesn't know the Variable: " + toText(mVariableID);
        } else {
            // The data is taken out of the request and checked before anything reads it as a value.
            Container::Vector<std::uint8_t> value(ModelSupport::allocatorOf(*this));
            IO::Stream* request = reader.getStream();
            unsigned char head5[5];
            const std::uint64_t left = request->getLength() - request->getPosition();
            bool wellFormed = false;
            // The value travels as a byte array: a type byte, a big-endian count, then the bytes.
            // Testing left first also keeps left - 5 below from wrapping.
            if (left >= 5 && request->read(head5, 5) == 5 && head5[0] == Network::Message::STREAM_TYPE_ARRAY_UINT08) {
                const std::uint32_t count = bigEndian32(head5 + 1);
                // The count comes from the peer, so it is held against the bytes present before
                // anything is allocated: with 12 bytes left, 7 follow the header and a count of 8
                // is rejected.
                if (count <= left - 5) {
                    value.resize(count);
                    // An empty array passes here but is turned away by holdsValue, which needs at
                    // least the tag.
                    wellFormed = count == 0 || request->read(value.data(), count) == count;
                }
            }
            // In the codes of ObjectInstance::setVariableData: 0 taken, 2 refused.
            std::uint8_t code = 0;
            // Refusals the instance would report to the host's assert callback are answered here:
            // the request comes from a peer.
            const bool writable =
                variable->getAccessMode() == VariableInstance::ACCESS_READWRITE &&
                (!VariableType::isAllocating(variable->getVarType()) || mObjectInstance->areAllocatingWritesAllowed());
            // Decided before the value's shape matters, so a malformed value for a variable that
            // may not be written is answered as refused, not logged as malformed.
            if (!writable) {
                code = 2;
            } else if (wellFormed && holdsValue(value, static_cast<unsigned>(variable->getVarType()))) {
                // The copy repeats the five header bytes and the checked value, so setVariableData
                // finds the layout of the request but nothing that may follow the value there.
                HandlerSupport::ReplyStream copy = newReplyStream(*this);
                copy->write(head5, 5);
                if (!value.empty())
                    copy->write(value.data(), value.size());
                // The writes left the position at the end; the reader has to start at the header.
                copy->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
                Network::Message::MessageReader valueReader(copy.get(), true);
                code = mObjectInstance->setVariableData(mVariableID, &valueReader);
            } else {
                // As the variable itself does with an unusable value: nothing is written and the
                // answer is still success; the peer's fault is logged, not asserted.
                Z_PEER_ERROR(
                    "The replied message doesn't contain the reply variable (variable: " + toText(mVariableID) + ")");
                code = 0;
            }
            // Code 2 comes either from the test above or from the instance itself, and both give
            // the same answer.
            if (code == 2) {
                mResultCode = Protocol::RESULT_WRITE_REFUSED;
                text = head + ") within ObjectType: " + typeName + " that doesn't match the variable";
            } else if (code != 0) {
                Z_REPORT("SetVariable returned unknown result");
                return false;
            }
        }
    }
    mResultText = BasicString<char>(text.c_str());
    return sendReply(connectionID);
}

bool SetVariableMsgHandler::sendReply(unsigned int connectionID)
{
    // The value is not echoed; the three IDs identify the request.
    return sendFields(mServer, connectionID, *this, Protocol::setVariableReply, mModuleID, mObjInstanceID, mVariableID,
                      mResultCode, mResultText);
}

} // namespace ZELM::Common::Debugger
