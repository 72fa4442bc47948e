// The server's table of modules: registration by the host, a client's attaching and detaching,
// and the link through which each module reaches the server.
#pragma once

#include <cstdint>

#include "common/container/idvector.h"
#include "common/debugger/module.h"
#include "common/debugger/modulelink.h"
#include "common/memory/memorymanaged.h"
#include "common/string.h"
#include "debuggertext.h"
#include "modelsupport.h"

namespace ZELM::Common::Debugger {

class ClientInfo;
class Server;

class ModuleRegistry : public Memory::MemoryManaged, public ModuleLink
{
public:
    ModuleRegistry(Server* server, const SharedPtr<Memory::Allocator>& allocator);
    ~ModuleRegistry() override;

    Module* createModule(const BasicString<char>& name, const std::uint32_t& version, std::uint32_t maxHistoryLength);
    bool destroyModule(Module*& module);
    bool getModule(Module*& module, const std::uint32_t& moduleID);
    // Without a report: for identifiers that come from a peer.
    bool findModule(Module*& module, std::uint32_t moduleID) const;
    bool getModule(Module*& module, const BasicString<char>& name, const std::uint32_t& version) const;
    bool connectClientToModule(std::uint32_t connectionID, const BasicString<char>& moduleName,
                               const std::uint32_t& moduleVersion, bool forceConnect);
    bool disconnectClientFromModule(std::uint32_t connectionID, const std::uint32_t& moduleID);
    // Detaches a leaving client from every module it holds.
    void releaseClient(ClientInfo* client);
    void deleteAll();
    // The first module, in identifier order, that is connected to connectionID's client and
    // knows name; false when none does. Server mutex held.
    bool findRPC(const BasicString<char>& name, std::uint32_t connectionID,
                 Reflection::Function::FunctionID& functionID, Reflection::Function::FunctionRegistrar*& registrar);
    std::uint32_t getModuleCount() const { return static_cast<std::uint32_t>(mModules.size()); }

    void setForcedTakeOverAllowed(bool allowed) { mForcedTakeOverAllowed = allowed; }
    bool isForcedTakeOverAllowed() const { return mForcedTakeOverAllowed; }

    bool sendToConnection(std::uint32_t connectionID, IO::Stream* message) override;
    Platform::MilliSeconds getGameTime() const override;
    Threading::Mutex& getServerMutex() override;
    std::uint32_t getConnectionID(const ClientInfo* client) const override;
    const BasicString<char>& getComputerName(const ClientInfo* client) const override;
    const BasicString<char>& getUserName(const ClientInfo* client) const override;
    void enterBreakpointHit() override;
    void leaveBreakpointHit() override;
    bool holdBreakpoint(Module* module, BreakpointInstance* breakpoint, ObjectInstance* objectInstance) override;
    bool isBreakpointHolding() const override;
    bool isObjectInstanceHolding(const ObjectInstance* objectInstance) const override;
    bool isStepRequested() const override;
    bool matchesMakeStepFilter(Module* module, std::uint32_t breakpointTypeID, std::uint32_t objectInstanceID) override;
    bool isClientBreakflagSet(const ClientInfo* client) const override;
    Threading::Mutex& getBreakAreaMutex() override;

private:
    // destroyModule's checks and its removal from the table; null when refused (reported).
    Module* takeModule(Module* module);
    bool sendConnectModuleReply(std::uint32_t connectionID, const BasicString<char>& name, std::uint32_t version,
                                std::uint8_t code, const DebuggerText::Text& text, Module* module);
    bool sendModuleDisconnectForced(std::uint32_t connectionID, Module* module, ClientInfo* newClient);
    bool sendModuleShutdown(std::uint32_t connectionID, Module* module);
    // Hands a built reply or notice to the connection; a refused one is reported and freed.
    bool sendNotice(std::uint32_t connectionID, ModelSupport::MessageStream stream, const char* failure);

    Server* mServer;
    SharedPtr<Memory::Allocator> mAllocator;
    Container::IDVector<Module*> mModules;
    bool mForcedTakeOverAllowed;
};

} // namespace ZELM::Common::Debugger
