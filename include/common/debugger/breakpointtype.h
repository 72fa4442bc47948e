// A named category of breakpoints of a module; a client may end a step at one category only.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/string.h"

namespace ZELM::Common::Debugger {

class Module;

inline constexpr std::uint32_t INVALID_BREAKPOINT_TYPE_ID = 0xFFFFFFFFu;

class ZELM_COMMON_API BreakpointType : public Memory::MemoryManaged
{
public:
    // Only Module::registerBreakpointType builds types; the module owns them.
    BreakpointType(Module* module, const BasicString<char>& name);
    ~BreakpointType() override;

    // Once, by the module.
    void setBreakpointTypeID(unsigned int id);

    const BasicString<char>& getName() const { return mName; }
    const unsigned int& getID() const { return mBreakpointTypeID; }
    Module* getModule() const { return mModule; }
    // True while the module or the server holds a breakpoint.
    bool isBreakflagActivated() const;

private:
    BasicString<char> mName;
    unsigned int mBreakpointTypeID;
    Module* mModule;
};

} // namespace ZELM::Common::Debugger
