#include "requesthandlers.h"

#include "common/debug/assert.h"
#include "common/debugger/clientinfo.h"
#include "common/debugger/gethistorymsghandler.h"
#include "common/debugger/getvariablemsghandler.h"
#include "common/debugger/module.h"
#include "common/debugger/moduleconnectmsghandler.h"
#include "common/debugger/moduledisconnectmsghandler.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/protocol.h"
#include "common/debugger/setvariablemsghandler.h"
#include "common/debugger/setwatchesmsghandler.h"
#include "common/interface.h"

namespace ZELM::Common::Debugger {

Network::Message::MessageHandler* createModelHandler(Server* server, std::uint32_t messageID,
                                                     const SharedPtr<Memory::Allocator>& allocator)
{
    switch (messageID) {
    case Protocol::connectModuleMessage:
        return new (allocator) ModuleConnectMsgHandler(server);
    case Protocol::disconnectModuleMessage:
        return new (allocator) ModuleDisconnectMsgHandler(server);
    case Protocol::getVariableMessage:
        return new (allocator) GetVariableMsgHandler(server);
    case Protocol::setVariableMessage:
        return new (allocator) SetVariableMsgHandler(server);
    case Protocol::setWatchMessage:
        return new (allocator) SetWatchesMsgHandler(server);
    case Protocol::getHistoryMessage:
        return new (allocator) GetHistoryMsgHandler(server);
    default:
        return nullptr;
    }
}

namespace HandlerSupport {

ReplyStream newReplyStream(const Memory::MemoryManaged& handler)
{
    return ModelSupport::newMessageStream(ModelSupport::allocatorOf(handler));
}

bool sendReply(Server* server, unsigned int connectionID, ReplyStream stream)
{
    if (!server->sendMessage(connectionID, stream.get())) {
        Z_REPORT("Couldn't send returning message back to client");
        return false;
    }
    stream.release();
    return true;
}

Text clientText(ClientInfo* client)
{
    return "Client (" + str(client->mComputerName) + ", " + str(client->mUserName) + ")";
}

std::uint8_t checkInstance(Server* server, ClientInfo* client, std::uint32_t moduleID, std::uint32_t instanceID,
                           Module*& module, ObjectInstance*& instance)
{
    // Identifiers come from the peer: an unknown one is an answer, not a report to the host.
    if (!server->findModule(module, moduleID))
        return 1;
    if (module->getClientConnected() != client)
        return 2;
    // An instance the host has not attached yet is not part of what the client may see.
    if (!module->getObjectInstance(instance, instanceID) || !instance->isAttached())
        return 3;
    return 0;
}

} // namespace HandlerSupport
} // namespace ZELM::Common::Debugger
