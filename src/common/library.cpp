// The library's static slots and its counted start-up and shut-down.
#include "common/library.h"

#include <type_traits>

#include "common/callback/callbackallocator.h"
#include "common/debug/assert.h"
#include "common/debug/logmanager.h"
#include "common/interface.h"
#include "common/memory/defaultallocator.h"
#include "common/memory/freelistallocator.h"
#include "common/memory/threadsafeallocwrapper.h"
#include "common/parser/formula/mathvaluetypeids.h"
#include "common/reflection/reflectioninterface.h"
#include "common/utility/initcounter.h"

namespace ZELM::Common {

namespace {
using DefaultGlobalAllocator = Memory::ThreadSafeAllocWrapper<Memory::DefaultAllocator, 4000>;
using CallbackGlobalAllocator = Memory::ThreadSafeAllocWrapper<Callback::CallbackAllocator, 4000>;
using LibraryAllocator = Memory::ThreadSafeAllocWrapper<Memory::FreeListAllocator, 4000>;

// The assert-callback slot lets go of its callback at unload, but reports still come after
// that (the counters' own): those use a late slot that is never destroyed, so nothing writes
// into a slot whose lifetime is over. The flag and the lock are trivially destructible and
// stay usable through the whole unload.
struct AssertCallbackSlot
{
    SharedPtr<Callback::AssertCallback> mCallback;
    ~AssertCallbackSlot();
};
bool gAssertSlotReleased = false;
static_assert(std::is_trivially_destructible_v<Threading::SpinLock>);

// The slots are defined in this order, so they are destroyed in the reverse order at unload:
// reflection's counter and manager first, then the library allocators, the assert callback, the
// "Common" counter's check, and the global allocator last.
SharedPtr<Memory::Allocator> gGlobalAllocator;
Threading::SpinLock gAssertSlotLock;
InitCounter gCommonCounter("Common");
AssertCallbackSlot gAssertCallback;
SharedPtr<Memory::Allocator> gDebugAlloc;
SharedPtr<Memory::Allocator> gExceptionAlloc;
SharedPtr<Memory::Allocator> gStringAlloc;
SharedPtr<Memory::Allocator> gTempAlloc;
} // namespace

// Reflection's slots come after the library allocators: at unload its counter checks its count
// first, then the installed manager goes while the allocators it frees into are still there.
SharedPtr<Reflection::Datatype::DatatypeManager> Reflection::ReflectionInterface::mDatatypeManager;
InitCounter Reflection::ReflectionInterface::mInitCounter("ReflectionInterface");

namespace {
Debug::LogReporter* gLogReporter = nullptr;

AssertCallbackSlot::~AssertCallbackSlot()
{
    mCallback.reset();
    gAssertSlotReleased = true;
}

SharedPtr<Callback::AssertCallback>& assertCallbackSlot()
{
    if (!gAssertSlotReleased)
        return gAssertCallback.mCallback;
    static SharedPtr<Callback::AssertCallback>* late = new SharedPtr<Callback::AssertCallback>;
    return *late;
}

void freeWithLibraryDelete(void* memory)
{
    ::operator delete(memory);
}

// Builds the global allocator; empty when the host's callback gives no memory for it.
SharedPtr<Memory::Allocator> createGlobalAllocator(const SharedPtr<Callback::MemoryCallback>& memoryCallback)
{
    if (!memoryCallback)
        return SharedPtr<Memory::Allocator>(new DefaultGlobalAllocator("Default"));
    CallbackGlobalAllocator* allocator = Callback::CallbackAllocator::create<CallbackGlobalAllocator>(memoryCallback);
    Z_ASSERT(allocator, "Cannot allocate the global allocator \"Callback\" through the memory callback");
    return SharedPtr<Memory::Allocator>(allocator);
}
} // namespace

void Interface::initLibrary(const SharedPtr<Callback::MemoryCallback>& memoryCallback)
{
    if (!gCommonCounter.init())
        return;
    try {
        gGlobalAllocator = createGlobalAllocator(memoryCallback);
        if (gGlobalAllocator)
            Library::init(gGlobalAllocator);
    } catch (...) {
        gGlobalAllocator.reset();
        gCommonCounter.deinit();
        throw;
    }
    if (!gTempAlloc) {
        // Nothing usable was built: stay uninitialised so a later call can try again.
        gGlobalAllocator.reset();
        gCommonCounter.deinit();
    }
}

void Interface::closeLibrary()
{
    if (!gCommonCounter.deinit())
        return;
    Library::close();
    gGlobalAllocator.reset();
}

const SharedPtr<Memory::Allocator>& Interface::getGlobalAllocator()
{
    return gGlobalAllocator;
}

Debug::LogReporter* Interface::getLogReporter()
{
    return Library::getLogReporter();
}

void Interface::setAssertCallback(const SharedPtr<Callback::AssertCallback>& callback)
{
    assertCallbackSlot() = callback;
}

const SharedPtr<Callback::AssertCallback>& Interface::getAssertCallback()
{
    Threading::ScopedLock<Threading::SpinLock> hold(gAssertSlotLock);
    SharedPtr<Callback::AssertCallback>& slot = assertCallbackSlot();
    if (!slot)
        slot = SharedPtr<Callback::AssertCallback>(new Callback::AssertCallback(&freeWithLibraryDelete));
    return slot;
}

void Library::init(const SharedPtr<Memory::Allocator>& globalAllocator)
{
    void* memory = globalAllocator->alloc(sizeof(LibraryAllocator));
    Z_ASSERT(memory, "Cannot allocate the library allocator \"FreeList\" from the global allocator");
    if (!memory)
        return;
    SharedPtr<Memory::Allocator> local(new (memory, globalAllocator) LibraryAllocator(globalAllocator));
    gDebugAlloc = local;
    gExceptionAlloc = local;
    gStringAlloc = local;
    gTempAlloc = local;

    try {
        Singleton<Debug::LogManager>::createInstance(Library::getDebugAlloc());
        gLogReporter = Singleton<Debug::LogManager>::getInstance()->createLogReporter("Common");
    } catch (...) {
        // Out of memory part way: leave nothing behind, so the library stays uninitialised.
        Singleton<Debug::LogManager>::destroyInstance();
        gLogReporter = nullptr;
        gDebugAlloc.reset();
        gExceptionAlloc.reset();
        gStringAlloc.reset();
        gTempAlloc.reset();
        throw;
    }
}

void Library::close()
{
    if (Debug::LogManager* manager = Singleton<Debug::LogManager>::getInstance())
        manager->releaseLogReporter(gLogReporter);
    gLogReporter = nullptr;
    Singleton<Debug::LogManager>::destroyInstance();
    Parser::Formula::releaseMathValueClassIDs();
    gDebugAlloc.reset();
    gExceptionAlloc.reset();
    gStringAlloc.reset();
    gTempAlloc.reset();
}

const SharedPtr<Memory::Allocator>& Library::getDebugAlloc()
{
    return gDebugAlloc;
}

const SharedPtr<Memory::Allocator>& Library::getExceptionAlloc()
{
    return gExceptionAlloc;
}

const SharedPtr<Memory::Allocator>& Library::getStringAlloc()
{
    return gStringAlloc;
}

const SharedPtr<Memory::Allocator>& Library::getTempAlloc()
{
    return gTempAlloc;
}

Debug::LogReporter* Library::getLogReporter()
{
    return gLogReporter;
}

} // namespace ZELM::Common
