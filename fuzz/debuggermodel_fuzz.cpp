// Feeds the input as one request to the handlers of the debugged model (module connection,
// variables, watches, history, breakpoints, conditions, continue and step), over a small model
// whose module the fuzzing client holds, then lets both breakpoints be hit, which evaluates any
// condition the input set. The server has no network: replies are refused and dropped, and no
// hit can hold.
#include <cstddef>
#include <cstdint>

#include "common/debugger/breakpointinstance.h"
#include "common/debugger/continuemsghandler.h"
#include "common/debugger/gethistorymsghandler.h"
#include "common/debugger/getvariablemsghandler.h"
#include "common/debugger/makestepmsghandler.h"
#include "common/debugger/module.h"
#include "common/debugger/moduleconnectmsghandler.h"
#include "common/debugger/moduledisconnectmsghandler.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/debugger/setbreakpointclientmsghandler.h"
#include "common/debugger/setbreakpointconditionmsghandler.h"
#include "common/debugger/setbreakpointmsghandler.h"
#include "common/debugger/setbreakpointobjectinstancemsghandler.h"
#include "common/debugger/setvariablemsghandler.h"
#include "common/debugger/setwatchesmsghandler.h"
#include "common/network/message/dispatcher.h"
#include "fuzzsupport.h"

using namespace ZELM::Common;

namespace {

// The same number announces the connection, attaches it to the module and goes along with each
// dispatched request, so the requests come from the client that holds the module.
constexpr std::uint32_t CONNECTION = 0;

// Host variables of several shapes, one of each kind of payload.
struct HostValues
{
    // The model is given the addresses of these members, so the object has to live as long as the
    // server. It is therefore created once and not deleted.
    explicit HostValues(const SharedPtr<Memory::Allocator>& allocator) : mFloats(allocator), mNames(allocator) {}
    unsigned int mCount = 258;
    int mReadOnly = 1;
    BasicString<char> mName;
    BasicString<wchar_t> mWide;
    Math::Vec3<float> mPosition;
    Container::Vector<float> mFloats;
    Container::Vector<BasicString<char>> mNames;
    // The variables the formula seeds name, so their conditions resolve.
    int mI = -7;
    // Above 2147483647, the largest signed 32-bit value, so a condition that read it as signed
    // would see -1294967296.
    unsigned int mU = 3000000000u;
    long long mL = -1;
    float mF = 0.5f;
    bool mB = true;
    double mD = 2.25;
    BasicString<char> mS;
    Math::Vec2<float> mV;
};

// Set once by buildModel and read at the end of every run, when the breakpoints are entered from
// outside the server.
Debugger::BreakpointInstance* gArrive = nullptr;
Debugger::BreakpointInstance* gStrike = nullptr;
Debugger::ObjectInstance* gInstance = nullptr;

// Builds from the type to the instance: the type first declares names and stream types, then the
// instance supplies an address under each of those names. Module, type and instance are each
// attached only after their own registrations are done.
void buildModel(Debugger::Server* server, HostValues& values)
{
    Debugger::Module* module = server->createModule("ai", 1, 4);
    Debugger::ObjectType* type = module->createObjectGroup("g")->createObjectType("t");
    type->registerVariableType(Network::Message::STREAM_TYPE_UINT32, "count", false);
    // The only variable registered with true as its last argument; the other fourteen pass false.
    type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "readOnly", true);
    type->registerVariableType(Network::Message::STREAM_TYPE_BSTRING, "name", false);
    type->registerVariableType(Network::Message::STREAM_TYPE_WSTRING, "wide", false);
    type->registerVariableType(Network::Message::STREAM_TYPE_VEC_3_FLOAT32, "position", false);
    type->registerVariableType(Network::Message::STREAM_TYPE_ARRAY_FLOAT32, "floats", false);
    type->registerVariableType(Network::Message::STREAM_TYPE_ARRAY_BSTRING, "names", false);
    // Used twice: here for the types, and further down for the names, where entry i is paired with
    // conditionValues[i].
    const struct
    {
        Network::Message::StreamIDs type;
        const char* name;
    } conditionVariables[] = {
        {Network::Message::STREAM_TYPE_INT32, "i"},   {Network::Message::STREAM_TYPE_UINT32, "u"},
        {Network::Message::STREAM_TYPE_INT64, "l"},   {Network::Message::STREAM_TYPE_FLOAT32, "f"},
        {Network::Message::STREAM_TYPE_BOOL, "b"},    {Network::Message::STREAM_TYPE_FLOAT64, "d"},
        {Network::Message::STREAM_TYPE_BSTRING, "s"}, {Network::Message::STREAM_TYPE_VEC_2_FLOAT32, "v"}};
    for (const auto& variable : conditionVariables)
        type->registerVariableType(variable.type, variable.name, false);
    // Both breakpoint types have to be known before the instances below refer to them by name.
    module->registerBreakpointType("Move");
    module->registerBreakpointType("Attack");
    // Names two variables declared above, "count" and "f". They go with "arrive", while "strike"
    // gets a null list, so both forms of the call are covered.
    const Container::List<BasicString<char>> stored({"count", "f"}, Interface::getGlobalAllocator());
    Debugger::BreakpointInstance* breakpoint = type->registerBreakpointInstance("Move", "arrive", &stored);
    gArrive = breakpoint;
    gStrike = type->registerBreakpointInstance("Attack", "strike", nullptr);
    type->attach();
    Debugger::ObjectInstance* instance = type->createObjectInstance("o");
    // Only an address is handed over, so the member's C++ type has to fit the stream type declared
    // under the same name, as unsigned int does for STREAM_TYPE_UINT32.
    instance->registerVariable("count", &values.mCount);
    instance->registerVariable("readOnly", &values.mReadOnly);
    instance->registerVariable("name", &values.mName);
    instance->registerVariable("wide", &values.mWide);
    instance->registerVariable("position", &values.mPosition);
    instance->registerVariable("floats", &values.mFloats);
    instance->registerVariable("names", &values.mNames);
    // Must keep the order and the length of conditionVariables. If mB and mD changed places, "d"
    // would be read as eight bytes at the address of a one-byte bool.
    void* const conditionValues[] = {&values.mI, &values.mU, &values.mL, &values.mF,
                                     &values.mB, &values.mD, &values.mS, &values.mV};
    for (std::size_t i = 0; i < sizeof conditionValues / sizeof conditionValues[0]; ++i)
        instance->registerVariable(conditionVariables[i].name, conditionValues[i]);
    gInstance = instance;
    instance->setAllocatingWritesAllowed(true);
    instance->attach();
    // Gets neither variables nor an attach call, so a request can also name an instance in that
    // state.
    type->createObjectInstance("unattached");
    module->attach();
    // Puts one entry into the history, so a history request has something to find even in the
    // first run.
    module->writeHistoryEntry(breakpoint, instance);
}

// Registers twelve handlers, all working on the same server. The dispatcher is built once and kept
// for all inputs, so the handlers keep their server pointer for the life of the process.
Network::Message::Dispatcher* buildDispatcher(Debugger::Server* server)
{
    const SharedPtr<Memory::Allocator>& allocator = Interface::getGlobalAllocator();
    auto* dispatcher = new (allocator) Network::Message::Dispatcher();
    dispatcher->registerHandler(new (allocator) Debugger::ModuleConnectMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::ModuleDisconnectMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::GetVariableMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::SetVariableMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::SetWatchesMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::GetHistoryMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::SetBreakpointMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::SetBreakpointConditionMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::SetBreakpointObjectInstanceMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::SetBreakpointClientMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::ContinueMsgHandler(server));
    dispatcher->registerHandler(new (allocator) Debugger::MakeStepMsgHandler(server));
    return dispatcher;
}

} // namespace

// Server, model and dispatcher outlive the call, so what one input sets can still be there for the
// next; only the connection to the module is restored each time. A failure may therefore need the
// inputs that ran before it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Has to come first, because the statics below already use the global allocator.
    ZelmFuzz::initOnce();
    static HostValues* values = new HostValues(Interface::getGlobalAllocator());
    // Runs on the first input only and relies on values being initialised above it. The lambda can
    // use values without a capture because that is a static.
    static Debugger::Server* server = [] {
        Debugger::Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(1));
        Debugger::Server* created = Debugger::Server::getInstance();
        created->notifyNewConnection(CONNECTION);
        buildModel(created, *values);
        return created;
    }();
    static Network::Message::Dispatcher* dispatcher = buildDispatcher(server);
    // Held over both the reconnect and the dispatch, so the request meets the module in the state
    // just checked. It is released before the breakpoints are entered.
    server->getMutex().lock();
    Debugger::Module* module = nullptr;
    // An earlier input may have detached the module; every input starts attached.
    if (server->getModule(module, 0u) && !module->isClientConnected())
        server->connectClientToModule(CONNECTION, "ai", 1, false);
    // The stream belongs to this function and is deleted right after the dispatch, so a handler
    // must not keep a pointer to it.
    Memory::MemoryStream* stream = ZelmFuzz::streamOf(data, size);
    dispatcher->dispatch(stream, CONNECTION);
    delete stream;
    server->getMutex().unlock();
    // As the AI thread would: a condition or flag that the input set decides here.
    gArrive->enterBreakpoint(gInstance);
    // Both breakpoints are entered after every request, so a condition is evaluated in the same
    // run that set it, whichever of the two it was set on.
    gStrike->enterBreakpoint(gInstance);
    return 0;
}
