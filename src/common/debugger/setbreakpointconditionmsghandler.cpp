/*
 * Puts a condition on one breakpoint instance at a client's request. handleMessage fixes the
 * order: reset, readMessage for the two IDs and the condition's bytes, client lookup, breakpoint
 * check, setCondition, then sendReply. An unreadable request or an unknown client ends with false
 * and no reply, while a failed check or a rejected condition reaches the client as a result code
 * and text.
 */
#include "common/debugger/setbreakpointconditionmsghandler.h"

#include <string>

#include "common/debug/assert.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/module.h"
#include "common/debugger/protocol.h"
#include "common/memory/ownallocator.h"
#include "common/network/message/peerreport.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

using namespace HandlerSupport;

namespace {

constexpr RequestWords WORDS{"setBreakpointCondition", "id", "BreakpointInstance"};

// The caller owns the returned stream: the constructor and reset keep it in mConditionStream, and
// the next reset or the destructor deletes it.
Memory::MemoryStream* newConditionStream(const Memory::MemoryManaged& handler)
{
    return new (Memory::ownOrGlobal(handler.getMemoryAllocator()))
        Memory::MemoryStream(BasicString<char>("BreakpointConditionStream"), 65535);
}

} // namespace

SetBreakpointConditionMsgHandler::SetBreakpointConditionMsgHandler(Server* server)
    : MessageHandler(Protocol::setBreakpointConditionMessage), mServer(server), mModuleID(0), mBreakpointInstanceID(0),
      mConditionStream(nullptr)
{
    mConditionStream = newConditionStream(*this);
}

SetBreakpointConditionMsgHandler::~SetBreakpointConditionMsgHandler()
{
    delete mConditionStream;
}

void SetBreakpointConditionMsgHandler::reset()
{
    MessageHandler::reset();
    // The new stream first: when it finds no memory the handler keeps its old one, never a
    // freed one, and the next request replaces it again.
    Memory::MemoryStream* fresh = newConditionStream(*this);
    delete mConditionStream;
    mConditionStream = fresh;
}

bool SetBreakpointConditionMsgHandler::readMessage(Network::Message::MessageReader& reader)
{
    const char* failed = nullptr;
    // The chain stops at the first field that cannot be read, so failed names that field and the
    // ones after it are not read. The order of the tests is the order of the fields in the
    // message.
    if (!RequestFields::readU32(reader, mModuleID))
        failed = "Couldn't read the moduleID out of the ";
    else if (!RequestFields::readU32(reader, mBreakpointInstanceID))
        failed = "Couldn't read the breakpointInstanceID out of the ";
    else if (!RequestFields::readByteStream(reader, mConditionStream))
        failed = "Couldn't read the conditionStream out of the ";
    if (!failed)
        return true;
    Z_PEER_ERROR(Text(failed) + Protocol::Description::setBreakpointConditionMessage);
    return false;
}

bool SetBreakpointConditionMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    reset();
    if (!readMessage(reader))
        return false;
    ClientInfo* client = requestClient(mServer, connectionID, CLIENT_MISSING);
    if (!client)
        return false;
    Module* module = nullptr;
    BreakpointInstance* breakpoint = nullptr;
    // breakpoint may be used only after RESULT_SUCCESS; on any other code just module is passed
    // on, for the wording of the refusal.
    mResultCode = checkBreakpoint(mServer, client, mModuleID, mBreakpointInstanceID, module, breakpoint);
    Text text;
    if (mResultCode != Protocol::RESULT_SUCCESS) {
        text = checkFailureText(mResultCode, client, WORDS, module, mModuleID, mBreakpointInstanceID);
    } else {
        // Rewound so that setCondition starts at the first byte, wherever filling the stream left
        // the position.
        mConditionStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        const unsigned char code = breakpoint->setCondition(mConditionStream);
        if (code == BreakpointInstance::CONDITION_NOT_BOOL) {
            mResultCode = Protocol::RESULT_CONDITION_NOT_BOOL;
            text = moduleHead(client, WORDS, module) + " that isnt of type bool";
        } else if (code == BreakpointInstance::CONDITION_UNREADABLE) {
            // The client's own document could not be read: it learns why, the breakpoint has no
            // condition now.
            mResultCode = Protocol::RESULT_CONDITION_UNREADABLE;
            text = moduleHead(client, WORDS, module) +
                   ") that couldn't read the condition: " + str(breakpoint->getConditionError());
        } else if (code != BreakpointInstance::CONDITION_SET) {
            // mResultCode still says success here, so a reply would tell the client that the
            // condition was set; the request fails without one instead.
            Z_REPORT("Internal error: BreakpointInstance::setCondition returns unknown resultCode: ",
                     static_cast<unsigned int>(code));
            return false;
        }
    }
    // After CONDITION_SET the text is still empty, so the reply carries explanatory text just for
    // refusals.
    mResultText = BasicString<char>(text.c_str());
    return sendReply(connectionID);
}

bool SetBreakpointConditionMsgHandler::sendReply(unsigned int connectionID)
{
    // Both IDs go back as they were read, which lets the client match the reply to its request.
    return sendFields(mServer, connectionID, *this, Protocol::setBreakpointConditionReply, mModuleID,
                      mBreakpointInstanceID, mResultCode, mResultText);
}

} // namespace ZELM::Common::Debugger
