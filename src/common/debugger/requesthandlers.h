// What the request handlers share: the client of a request, the checks of the module-scoped
// requests with their result texts, and the reply stream.
#pragma once

#include <memory>

#include <cstdint>
#include <string>
#include <utility>

#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/memory/memorystream.h"
#include "common/network/message/dispatcher.h"
#include "common/network/message/messagebuilder.h"
#include "debuggertext.h"
#include "modelsupport.h"

namespace ZELM::Common::Debugger {

class BreakpointInstance;
class Module;
class ObjectInstance;

namespace HandlerSupport {

using DebuggerText::str;
using DebuggerText::Text;
using DebuggerText::toText;

// The stream every reply is built in (see ModelSupport::newMessageStream).
using ReplyStream = ModelSupport::MessageStream;
ReplyStream newReplyStream(const Memory::MemoryManaged& handler);
// Queues the reply; a refused one is reported and deleted.
bool sendReply(Server* server, unsigned int connectionID, ReplyStream stream);
// Builds the reply replyID of fields, in order and each tagged, and queues it as sendReply does.
template <typename... Fields>
bool sendFields(Server* server, unsigned int connectionID, const Memory::MemoryManaged& handler,
                Protocol::MessageTypeID replyID, const Fields&... fields)
{
    ReplyStream stream = newReplyStream(handler);
    {
        Network::Message::MessageBuilder builder(stream.get(), true);
        builder.write(static_cast<std::uint32_t>(replyID));
        (builder.write(fields), ...);
    }
    return sendReply(server, connectionID, std::move(stream));
}

// "Client (computerName, userName)" of the connection's client (empty names for an anonymous one).
Text clientText(ClientInfo* client);

// How a handler reports a connection without a client record, on top of the report of
// Server::getClientInfo: a condition (may be empty) and a message.
struct MissingClientReport
{
    const char* condition;
    const char* message;
};
// The handlers' fixed texts: they name a variable (myClientInfo) that no code here has, and stay
// as they read.
inline constexpr MissingClientReport CLIENT_LOOKUP_FAILED{"", "mServer->getClientInfo(myClientInfo, connectionID)"};
inline constexpr MissingClientReport CLIENT_MISSING{"mServer->getClientInfo(myClientInfo, connectionID)",
                                                    "Internal Error: ClientInfo missing"};

// The client of the request's connection. Every connection has one from its accept on, so a
// missing one is an internal fault: it is reported with report, in the caller's module and line
// (file and line default to the call's), and the result is null; the request ends there.
ClientInfo* requestClient(Server* server, unsigned int connectionID, const MissingClientReport& report,
                          const char* file = __builtin_FILE(), unsigned int line = __builtin_LINE());

// The checks the module-scoped requests share, in their order: the module is known, this client
// holds it, and the module knows the object the request names. Returns RESULT_SUCCESS when they
// pass, else the code of the first that failed, and fills module and the object as found.
Protocol::ResultCode checkInstance(Server* server, ClientInfo* client, std::uint32_t moduleID, std::uint32_t instanceID,
                                   Module*& module, ObjectInstance*& instance);
Protocol::ResultCode checkBreakpoint(Server* server, ClientInfo* client, std::uint32_t moduleID,
                                     std::uint32_t breakpointID, Module*& module, BreakpointInstance*& breakpoint);

// How a module-scoped request names itself in its result texts.
struct RequestWords
{
    // "getVariableData", "setWatch", ...
    const char* action;
    // The label of the module's name: "id" or "name".
    const char* moduleLabel;
    // The object of the third check: "ObjectInstance", "BreakpointInstance".
    const char* object;
};

// "Client (computerName, userName) tried to <action> from module (<label>: name, version: n".
Text moduleHead(ClientInfo* client, const RequestWords& words, const Module* module);

// The result text of a failed shared check (code 1 to 3): the unknown module, the module this
// client does not hold, or the object the module does not know.
Text checkFailureText(std::uint8_t code, ClientInfo* client, const RequestWords& words, const Module* module,
                      std::uint32_t moduleID, std::uint32_t objectID);

} // namespace HandlerSupport
} // namespace ZELM::Common::Debugger
