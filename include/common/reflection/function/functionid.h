// The identifier of a reflected function, and the names of the function classes that the
// datatype interface passes on.
#pragma once

#include "common/container/idvector.h"

namespace ZELM::Common::Reflection::Function {

class FunctionDeclarationManager;
class FunctionArgumentList;
class FunctionRegistrar;

// An index into the declaration list of one FunctionDeclarationManager; 0xFFFFFFFF is invalid.
using FunctionID = IDWrapper<unsigned int, FunctionDeclarationManager, 0>;

} // namespace ZELM::Common::Reflection::Function
