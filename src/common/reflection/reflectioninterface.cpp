// The reflection facade's counted start-up and shut-down. Its two statics live with the
// library's other slots, whose order decides how they go at unload.
#include "common/reflection/reflectioninterface.h"

#include "common/debug/assert.h"
#include "common/reflection/datatype/defaultdatatypes.h"

namespace ZELM::Common::Reflection {

void ReflectionInterface::init(const SharedPtr<Datatype::DatatypeManager>& manager)
{
    // Nothing to install or register into: refused before it is counted, so a later init with
    // a manager still acts.
    if (!manager) {
        Z_ASSERT(manager, "ReflectionInterface::init needs a datatype manager");
        return;
    }
    if (!mInitCounter.init())
        return;
    if (mDatatypeManager.get() != manager.get())
        mDatatypeManager = manager;
    // Out of memory half-way: the count is undone, so no close is owed for this init.
    try {
        Datatype::registerDefaultDatatypes(manager);
    } catch (...) {
        if (mInitCounter.deinit())
            releaseDatatypeManager();
        throw;
    }
}

void ReflectionInterface::close()
{
    if (mInitCounter.deinit() && mDatatypeManager)
        releaseDatatypeManager();
}

const SharedPtr<Datatype::DatatypeManager>& ReflectionInterface::getDatatypeManager()
{
    return mDatatypeManager;
}

const SharedPtr<Memory::Allocator>& ReflectionInterface::getMemoryAllocator()
{
    static const SharedPtr<Memory::Allocator> none;
    if (!mDatatypeManager) {
        Z_ASSERT(mDatatypeManager, "no datatype manager is installed");
        return none;
    }
    return mDatatypeManager->getMemoryAllocator();
}

void ReflectionInterface::releaseDatatypeManager()
{
    mDatatypeManager.reset();
}

} // namespace ZELM::Common::Reflection
