// Hands the allocator that a class's operator new used to the constructor of the object
// placed there, so the object records it before anything else of it runs.
#pragma once

#include <cstddef>

#include "common/memory/allocator.h"

namespace ZELM::Common::Memory::Placement {

// Records that memory [memory, memory + size) is about to hold an object placed on allocator.
void announce(void* memory, std::size_t size, const SharedPtr<Allocator>* allocator);
// The allocator announced for the memory that holds subobject, once; null otherwise.
const SharedPtr<Allocator>* claim(const void* subobject);
// Forgets an announcement whose construction did not happen.
void withdraw(void* memory);

} // namespace ZELM::Common::Memory::Placement
