#include "common/debugger/rpchelper.h"

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>

#include "common/debug/assert.h"
#include "common/debug/ratelimitedlog.h"
#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/math/vec2.h"
#include "common/math/vec3.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/message/messagereader.h"
#include "common/network/message/peerreport.h"
#include "common/platform/thread.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/function/functionargumentlist.h"
#include "common/reflection/function/functionregistrar.h"
#include "common/reflection/reflectioninterface.h"
#include "debuggertext.h"
#include "modelsupport.h"
#include "singletonlife.h"

namespace ZELM::Common::Debugger {

RPCHelper* RPCHelper::mInstance = nullptr;
Threading::Thread* RPCHelper::mThread = nullptr;

namespace {

using Reflection::Datatype::DatatypeID;
using Reflection::Datatype::TypedDatatype;

// The helper's name in the refusals of its life cycle.
struct RPCHelperNames
{
    static constexpr const char* TITLE = "RPCHelper";
    static constexpr const char* NAME = "RPCHelper";
};

// The value types of the 21 element datatypes; each also serves as a container's element.
using ElementTypes = std::tuple<bool, char, short, int, long long, unsigned char, unsigned short, unsigned int,
                                unsigned long long, float, double, Math::Vec2<float>, Math::Vec2<double>,
                                Math::Vec2<int>, Math::Vec2<unsigned int>, Math::Vec3<float>, Math::Vec3<double>,
                                Math::Vec3<int>, Math::Vec3<unsigned int>, BasicString<char>, BasicString<wchar_t>>;

template <typename T> bool isType(DatatypeID type)
{
    // Unregistered types are not reported here: the caller reports the unsupported identifier.
    return TypedDatatype<T>::exists() && TypedDatatype<T>::getStaticDatatypeID() == type;
}

// Calls visit with a default value of the built-in value type of type; false when none is.
template <typename Visit, std::size_t I = 0>
bool visitBuiltin(DatatypeID type, const SharedPtr<Memory::Allocator>& allocator, Visit&& visit)
{
    if constexpr (I == std::tuple_size_v<ElementTypes>) {
        return false;
    } else {
        using E = std::tuple_element_t<I, ElementTypes>;
        if (isType<E>(type)) {
            E value{};
            visit(value);
            return true;
        }
        if (isType<Container::Vector<E>>(type)) {
            Container::Vector<E> values(allocator);
            visit(values);
            return true;
        }
        return visitBuiltin<Visit, I + 1>(type, allocator, std::forward<Visit>(visit));
    }
}

} // namespace

using RPCHelperLife = SingletonLife<RPCHelper, RPCHelperNames>;

RPCHelper::RPCHelper(Server* server) : mServer(server), mCalls(mAllocator), mRunning(true), mRunningRegistrar(nullptr)
{
}

RPCHelper::~RPCHelper()
{
    clearCalls();
}

void RPCHelper::createInstance(const SharedPtr<Memory::Allocator>& allocator)
{
    if (!RPCHelperLife::mayCreate(Z_REPORT_SITE))
        return;
    mInstance = new (allocator) RPCHelper(Server::getInstance());
}

void RPCHelper::destroyInstance()
{
    if (RPCHelperLife::mayDestroy(Z_REPORT_SITE))
        RPCHelperLife::deleteInstance();
}

RPCHelper* RPCHelper::getInstance()
{
    return mInstance;
}

bool RPCHelper::runAsync()
{
    if (!RPCHelperLife::mayRun(Z_REPORT_SITE))
        return false;
    {
        std::lock_guard<std::mutex> lock(mInstance->mMutex);
        mInstance->mRunning = true;
    }
    return RPCHelperLife::startThread(BasicString<char>("RPCHelper Thread"), THREAD_STACK_SIZE, Z_REPORT_SITE);
}

bool RPCHelper::exitAsync()
{
    if (!RPCHelperLife::mayExit(Z_REPORT_SITE))
        return false;
    mInstance->stop();
    RPCHelperLife::joinThread();
    return true;
}

void RPCHelper::addCall(RPCCall call)
{
    // Taken whatever happens: a call that finds no room in the queue goes with its arguments.
    std::unique_ptr<Memory::MemoryStream> arguments(call.arguments);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(std::move(call));
    }
    arguments.release();
    mWake.notify_one();
}

void RPCHelper::stop()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRunning = false;
    }
    mWake.notify_all();
}

void RPCHelper::dropCallsOf(const Reflection::Function::FunctionRegistrar* registrar)
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (auto it = mCalls.begin(); it != mCalls.end();) {
        if (it->registrar == registrar) {
            delete it->arguments;
            it = mCalls.erase(it);
        } else {
            ++it;
        }
    }
    mCallDone.wait(lock, [&] { return mRunningRegistrar != registrar; });
}

std::size_t RPCHelper::getQueuedCallCount() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls.size();
}

bool RPCHelper::isAtCallBound(std::uint64_t session) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Asked for every connection in every reactor pass: fewer calls than the bound in all
    // connections together need no walk.
    if (mCalls.size() < MAX_QUEUED_CALLS_PER_CONNECTION)
        return false;
    std::size_t count = 0;
    for (const RPCCall& call : mCalls)
        if (call.session == session && ++count >= MAX_QUEUED_CALLS_PER_CONNECTION)
            return true;
    return false;
}

void RPCHelper::clearCalls()
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (RPCCall& call : mCalls)
        delete call.arguments;
    mCalls.clear();
}

bool RPCHelper::isRPCThread() const
{
    return mThreadToken.load() == Platform::currentThreadToken();
}

bool RPCHelper::isRunning(const Reflection::Function::FunctionRegistrar* registrar) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRunningRegistrar == registrar;
}

std::int32_t RPCHelper::run()
{
    mThreadToken = Platform::currentThreadToken();
    for (;;) {
        executeQueuedCalls();
        std::unique_lock<std::mutex> lock(mMutex);
        mWake.wait(lock, [&] { return !mRunning || !mCalls.empty(); });
        // Calls queued before the stop still run, however the wake-ups fell.
        if (!mRunning && mCalls.empty())
            break;
    }
    clearCalls();
    mThreadToken = 0;
    return 0;
}

void RPCHelper::executeQueuedCalls()
{
    for (;;) {
        std::unique_lock<std::mutex> lock(mMutex);
        // A stop lets the pass finish: calls queued before it still run.
        if (mCalls.empty())
            return;
        // Moved out whole and unlinked in the same hold, so dropCallsOf sees the call either
        // queued or running.
        static_assert(std::is_nothrow_move_constructible_v<RPCCall>, "taking a call out must not fail");
        RPCCall call(std::move(mCalls.front()));
        mCalls.pop_front();
        mRunningRegistrar = call.registrar;
        lock.unlock();
        // A call whose argument list or reply finds no memory gets no reply, as one whose
        // arguments cannot be read; the thread goes on with the next.
        Debug::RateLimited::survivingOutOfMemory("A remote procedure call", [&] { executeCall(call); });
        delete call.arguments;
        lock.lock();
        mRunningRegistrar = nullptr;
        lock.unlock();
        mCallDone.notify_all();
    }
}

void RPCHelper::executeCall(RPCCall& call)
{
    using namespace Reflection;
    call.arguments->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    Network::Message::MessageReader reader(call.arguments, true);
    const SharedPtr<Function::FunctionDeclarationManager>& declarations = call.registrar->getFunctionDeclarations();
    Container::Vector<Datatype::DatatypeID> signature(mAllocator);
    declarations->getArgumentSignature(signature, call.functionID);
    Function::FunctionArgumentList arguments(signature, mAllocator);
    {
        // The arguments are the client's bytes: what reading them reports is an Error record,
        // never the host's assert callback.
        Debug::AssertRedirect redirect(&Network::Message::PeerReport::redirectedReport);
        for (std::uint32_t i = 0; i < signature.size(); ++i) {
            if (!readArgument(reader, arguments.getDatatypeID(i), arguments, i)) {
                Z_REPORT("Couldn't set the ", DebuggerText::toText(i).c_str(),
                         "th value out of the stream for an RPC (", call.name.c_str(), ")");
                return;
            }
        }
    }
    const Datatype::DatatypeID returnType = declarations->getReturnValueType(call.functionID);
    if (returnType == Datatype::VOID_DATATYPE_ID) {
        call.registrar->callFunction(call.functionID, nullptr, arguments);
        sendReply(call, call.name, nullptr, returnType);
        return;
    }
    const Datatype::DatatypeBase* datatype = ReflectionInterface::getDatatypeManager()->getDatatype(returnType);
    if (!datatype)
        return;
    // Destroyed on every way out: the call or its reply may run out of memory.
    const auto destroy = [&](void* value) { datatype->destroyValue(value, mAllocator); };
    std::unique_ptr<void, decltype(destroy)> result(datatype->createValue(mAllocator), destroy);
    if (!result)
        return;
    call.registrar->callFunction(result.get(), call.functionID, nullptr, arguments);
    sendReply(call, call.name, result.get(), returnType);
}

bool RPCHelper::sendReply(const RPCCall& call, const BasicString<char>& name, const void* value,
                          Reflection::Datatype::DatatypeID returnType)
{
    ModelSupport::MessageStream stream = ModelSupport::newMessageStream(mAllocator);
    Network::Message::MessageBuilder builder(stream.get(), true);
    builder.write(static_cast<unsigned int>(Protocol::callRPCReply));
    builder.write(name);
    if (value && !writeReturnValue(value, builder, returnType)) {
        Z_REPORT("Couldn't write value to stream");
        return false;
    }
    Server::ConnectionRef caller;
    caller.mConnectionID = call.connectionID;
    caller.mSession = call.session;
    const bool sent = mServer && mServer->sendMessage(caller, stream.get());
    if (!sent) {
        // The caller has gone (or the server stopped): its peer's doing, not the host's.
        Z_PEER_ERROR(DebuggerText::Text("Couldn't send returning message back to client"));
        return false;
    }
    stream.release();
    return true;
}

bool RPCHelper::readArgument(Network::Message::MessageReader& reader, Reflection::Datatype::DatatypeID type,
                             Reflection::Function::FunctionArgumentList& list, std::uint32_t index)
{
    bool readOK = false;
    const bool known = visitBuiltin(type, mAllocator, [&](auto& value) {
        readOK = reader.read(value);
        if (readOK)
            list.setValue(&value, index);
    });
    if (!known) {
        Z_REPORT("Should read unsupported DatatypeID: ", DebuggerText::toText(type.getValue()).c_str());
        return false;
    }
    if (!readOK) {
        Z_REPORT("Couldn't read data type from stream");
        return false;
    }
    return true;
}

bool RPCHelper::writeReturnValue(const void* value, Network::Message::MessageBuilder& builder,
                                 Reflection::Datatype::DatatypeID type)
{
    const bool known = visitBuiltin(type, mAllocator, [&](auto& local) {
        using T = std::remove_reference_t<decltype(local)>;
        builder.write(*static_cast<const T*>(value));
    });
    if (!known) {
        Z_REPORT("Unsupported DatatypeID ( ", DebuggerText::toText(type.getValue()).c_str(),
                 " ) tried to use for casting value and writing to stream");
        return false;
    }
    return true;
}

} // namespace ZELM::Common::Debugger
