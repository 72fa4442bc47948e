// The request handlers of the debugged model and the helpers they share.
#pragma once

#include <memory>

#include <cstdint>
#include <string>

#include "common/debugger/server.h"
#include "common/memory/memorystream.h"
#include "common/network/message/dispatcher.h"
#include "debuggertext.h"
#include "modelsupport.h"

namespace ZELM::Common::Debugger {

class Module;
class ObjectInstance;

// The handler of a model request identifier, or null for the other identifiers.
Network::Message::MessageHandler* createModelHandler(Server* server, std::uint32_t messageID,
                                                     const SharedPtr<Memory::Allocator>& allocator);

namespace HandlerSupport {

using DebuggerText::str;
using DebuggerText::Text;
using DebuggerText::toText;

// The stream every reply is built in (see ModelSupport::newMessageStream).
using ReplyStream = ModelSupport::MessageStream;
ReplyStream newReplyStream(const Memory::MemoryManaged& handler);
// Queues the reply; a refused one is reported and deleted.
bool sendReply(Server* server, unsigned int connectionID, ReplyStream stream);
// "Client (computerName, userName)" of the connection's client (empty names for an anonymous one).
Text clientText(ClientInfo* client);

// The checks most model requests share: the module, that this client holds it, and the object
// instance. Returns 0 when they pass, else the code, and fills module and instance as found.
std::uint8_t checkInstance(Server* server, ClientInfo* client, std::uint32_t moduleID, std::uint32_t instanceID,
                           Module*& module, ObjectInstance*& instance);

} // namespace HandlerSupport
} // namespace ZELM::Common::Debugger
