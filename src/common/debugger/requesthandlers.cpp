/*
 * Takes a request from its connection to its answer. checkRequest runs its tests in a fixed order
 * and stops at the first failure; the resulting code later selects the sentence in
 * checkFailureText, which may use the module only if the first test passed. Replies are built in a
 * stream that the ReplyStream owns until the server has accepted it.
 */
#include "requesthandlers.h"

#include "common/debug/assert.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/clientinfo.h"
#include "common/debugger/module.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/protocol.h"

namespace ZELM::Common::Debugger {

namespace HandlerSupport {

ReplyStream newReplyStream(const Memory::MemoryManaged& handler)
{
    return ModelSupport::newMessageStream(ModelSupport::allocatorOf(handler));
}

bool sendReply(Server* server, unsigned int connectionID, ReplyStream stream)
{
    // The server gets the raw pointer but owns the stream only on success. Hence release comes
    // after this test, and a refused stream is deleted when the function returns.
    if (!server->sendMessage(connectionID, stream.get())) {
        Z_REPORT("Couldn't send returning message back to client");
        return false;
    }
    stream.release();
    return true;
}

Text clientText(ClientInfo* client)
{
    // The client is dereferenced untested, so a null from requestClient must end the request
    // before any text is built.
    return "Client (" + str(client->mComputerName) + ", " + str(client->mUserName) + ")";
}

ClientInfo* requestClient(Server* server, unsigned int connectionID, const MissingClientReport& report,
                          const char* file, unsigned int line)
{
    ClientInfo* client = nullptr;
    if (server->getClientInfo(client, connectionID))
        return client;
    // Called directly so that the report carries the file and line passed in, not those of this
    // function.
    Debug::AssertDetail::report(report.condition, file, line, report.message);
    return nullptr;
}

namespace {

// Identifiers come from the peer: an unknown one is an answer, not a report to the host.
template <typename FindObject>
Protocol::ResultCode checkRequest(Server* server, ClientInfo* client, std::uint32_t moduleID, Module*& module,
                                  FindObject findObject)
{
    if (!server->findModule(module, moduleID))
        return Protocol::RESULT_UNKNOWN_MODULE;
    // This needs the module found by the test above. It also precedes the object lookup, so just
    // the client holding the module can get RESULT_UNKNOWN_OBJECT.
    if (module->getClientConnected() != client)
        return Protocol::RESULT_NOT_CONNECTED;
    if (!findObject(module))
        return Protocol::RESULT_UNKNOWN_OBJECT;
    return Protocol::RESULT_SUCCESS;
}

} // namespace

Protocol::ResultCode checkInstance(Server* server, ClientInfo* client, std::uint32_t moduleID, std::uint32_t instanceID,
                                   Module*& module, ObjectInstance*& instance)
{
    // An instance the host has not attached yet is not part of what the client may see.
    return checkRequest(server, client, moduleID, module, [&](Module* found) {
        // The lookup must come first because it fills instance. An unattached one leaves instance
        // set although the check fails, so go by the code, not the pointer.
        return found->getObjectInstance(instance, instanceID) && instance->isAttached();
    });
}

Protocol::ResultCode checkBreakpoint(Server* server, ClientInfo* client, std::uint32_t moduleID,
                                     std::uint32_t breakpointID, Module*& module, BreakpointInstance*& breakpoint)
{
    return checkRequest(server, client, moduleID, module,
                        [&](Module* found) { return found->getBreakpointInstance(breakpoint, breakpointID); });
}

// The parenthesis stays open on purpose: the caller appends the closing one with the rest of the
// sentence.
Text moduleHead(ClientInfo* client, const RequestWords& words, const Module* module)
{
    return clientText(client) + " tried to " + words.action + " from module (" + words.moduleLabel + ": " +
           str(module->getName()) + ", version: " + toText(module->getVersion());
}

Text checkFailureText(std::uint8_t code, ClientInfo* client, const RequestWords& words, const Module* module,
                      std::uint32_t moduleID, std::uint32_t objectID)
{
    // No module was found in this case, so the text uses the requested ID and leaves the pointer
    // alone.
    if (code == Protocol::RESULT_UNKNOWN_MODULE)
        return clientText(client) + " tried to " + words.action + " from unknown module: " + toText(moduleID);
    if (code == Protocol::RESULT_NOT_CONNECTED)
        return moduleHead(client, words, module) + ") that he isn't connected to";
    // Every remaining code ends up here, RESULT_SUCCESS too, so call this for failed checks only.
    return moduleHead(client, words, module) + ") that doesn't know the " + words.object + ": " + toText(objectID);
}

} // namespace HandlerSupport
} // namespace ZELM::Common::Debugger
