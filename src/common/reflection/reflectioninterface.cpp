// The reflection facade's counted start-up and shut-down. Its two statics live with the
// library's other slots, whose order decides how they go at unload.
#include "common/reflection/reflectioninterface.h"

#include <cstdint>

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
    // Start-up completes or leaves nothing: what a failure part way registered goes again, and
    // neither the manager nor the count stays, so a later init starts afresh.
    const std::uint32_t registeredBefore = manager->getDatatypeCount();
    try {
        if (mDatatypeManager.get() != manager.get())
            mDatatypeManager = manager;
        Datatype::registerDefaultDatatypes(manager);
    } catch (...) {
        manager->removeDatatypesFrom(registeredBefore);
        releaseDatatypeManager();
        mInitCounter.deinit();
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
        Z_ASSERT(mDatatypeManager, "no datatype manager is installed: ReflectionInterface::init(manager) comes first");
        return none;
    }
    return mDatatypeManager->getMemoryAllocator();
}

void ReflectionInterface::releaseDatatypeManager()
{
    mDatatypeManager.reset();
}

} // namespace ZELM::Common::Reflection
