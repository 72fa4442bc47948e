// Singleton<T>: the one instance of T, placed on an allocator and kept in a static pointer.
#pragma once

#include "common/debug/assert.h"
#include "common/export.h"
#include "common/memory/allocator.h"

namespace ZELM::Common {

// T derives from Memory::MemoryManaged. The pointer has default visibility, so the library and
// every module that uses it share one instance.
template <typename T> class ZELM_COMMON_API Singleton
{
public:
    // Places a new T on allocator. Reports and keeps the existing instance when there is one.
    static void createInstance(const SharedPtr<Memory::Allocator>& allocator)
    {
        if (mInstance) {
            Z_REPORT("there is already an instance of this singleton object");
            return;
        }
        mInstance = new (allocator) T();
    }
    // Deletes the instance, if any.
    static void destroyInstance()
    {
        T* instance = mInstance;
        mInstance = nullptr;
        delete instance;
    }
    // The instance; null while none exists.
    static T* getInstance() { return mInstance; }

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    static T* mInstance;
};

template <typename T> T* Singleton<T>::mInstance = nullptr;

} // namespace ZELM::Common
