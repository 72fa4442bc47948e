/*
 * Reads a module name, a version and a force flag from a client's request and passes them to
 * Server::connectClientToModule(), which decides about the connection.
 */
#include "common/debugger/moduleconnectmsghandler.h"

#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/network/message/peerreport.h"
#include "debuggertext.h"
#include "requestfields.h"

namespace ZELM::Common::Debugger {

using DebuggerText::Text;

ModuleConnectMsgHandler::ModuleConnectMsgHandler(Server* server)
    : MessageHandler(Protocol::connectModuleMessage), mServer(server)
{
}

// The values are locals, so nothing carries over from one request to the next.
bool ModuleConnectMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    BasicString<char> moduleName;
    std::uint32_t moduleVersion = 0;
    bool forceConnect = false;
    const char* failed = nullptr;
    if (!RequestFields::readString(reader, moduleName))
        failed = "Couldn't read the moduleName out of the ";
    else if (!RequestFields::readU32(reader, moduleVersion))
        failed = "Couldn't read the moduleVersion out of the ";
    else if (!RequestFields::readBool(reader, forceConnect))
        failed = "Couldn't read the forceConnect flag out of the ";
    // A request that breaks off ends here, before the server is called, so a name is never looked
    // up with a version that was not sent.
    if (failed) {
        Z_PEER_ERROR(Text(failed) + Protocol::Description::connectModuleMessage);
        return false;
    }
    return mServer->connectClientToModule(connectionID, moduleName, moduleVersion, forceConnect);
}

} // namespace ZELM::Common::Debugger
