/*
 * Reads a module identifier from a client's request and asks the server to end that client's
 * connection to the module.
 */
#include "common/debugger/moduledisconnectmsghandler.h"

#include "common/debug/assert.h"
#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/network/message/peerreport.h"
#include "debuggertext.h"
#include "requestfields.h"

namespace ZELM::Common::Debugger {

using DebuggerText::Text;

ModuleDisconnectMsgHandler::ModuleDisconnectMsgHandler(Server* server)
    : MessageHandler(Protocol::disconnectModuleMessage), mServer(server)
{
}

bool ModuleDisconnectMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    std::uint32_t moduleID = 0;
    // The identifier is checked here only for being readable. Whether it names a module that this
    // client holds is left to the server, which gets the connection along with it.
    if (!RequestFields::readU32(reader, moduleID)) {
        Z_PEER_ERROR(Text("Couldn't read the moduleID out of the ") + Protocol::Description::disconnectModuleMessage);
        return false;
    }
    if (!mServer->disconnectClientFromModule(connectionID, moduleID)) {
        Z_REPORT("Couldn't disconnect module ( id: ", moduleID, " for client");
        return false;
    }
    return true;
}

} // namespace ZELM::Common::Debugger
