#include "common/debugger/modulelink.h"

namespace ZELM::Common::Debugger {

ModuleLink::~ModuleLink() = default;

} // namespace ZELM::Common::Debugger
