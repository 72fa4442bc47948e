// One breakpoint of an object type: the place in the host's AI code at which an object instance
// asks the debugger whether to stop, with its active state and its boolean condition.
#pragma once

#include <cstdint>

#include "common/container/list.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/memory/memorymanaged.h"
#include "common/string.h"

namespace ZELM::Common::Parser::Formula {
class MathValue;
}

namespace ZELM::Common::Debugger {

class BreakpointType;
class ObjectInstance;
class ObjectInstanceMemento;
class ObjectType;

inline constexpr std::uint32_t INVALID_BREAKPOINT_INSTANCE_ID = 0xFFFFFFFFu;

class ZELM_COMMON_API BreakpointInstance : public Memory::MemoryManaged
{
public:
    // The results of setCondition beyond the request's own two (0 set or removed, 1 not bool).
    static constexpr unsigned char CONDITION_SET = 0;
    static constexpr unsigned char CONDITION_NOT_BOOL = 1;
    // The document could not be read as a formula (XML error, unknown variable, a call, too
    // deep); the breakpoint is left without a condition.
    static constexpr unsigned char CONDITION_UNREADABLE = 2;

    // Only ObjectType::registerBreakpointInstance builds breakpoints; the type owns them.
    BreakpointInstance(const BasicString<char>& name, BreakpointType* type, ObjectType* objectType,
                       const Container::List<BasicString<char>>& storedVariables);
    // Deletes the condition and deactivates an active breakpoint.
    ~BreakpointInstance() override;

    // The hit of triggerObjInst at this breakpoint, on the AI thread: records one history entry
    // and blocks while the breakpoint holds (until the client continues, steps or goes away).
    void enterBreakpoint(ObjectInstance* triggerObjInst);

    const BasicString<char>& getName() const { return mName; }
    const unsigned int& getID() const { return mBreakpointInstanceID; }
    // The category's name, "_", the name, "_" and the identifier; names the breakpoint in reports.
    const BasicString<char>& getFullName() const { return mFullName; }
    BreakpointType* getType() const { return mType; }
    ObjectType* getObjectType() const { return mObjectType; }
    bool isActive() const { return mActive; }
    bool hasCondition() const { return mCondition != nullptr; }
    // Appends the stored variable names to out in their order; out is not emptied first.
    void getStoredVariables(Container::List<BasicString<char>>& out) const;
    // The stored variable names themselves, for snapshots taken without a copy of them.
    const Container::List<BasicString<char>>& getStoredVariableNames() const { return mStoredVariables; }

    // Once, by the object type.
    void setBreakpointInstanceID(unsigned int id);
    // Server thread, under the server mutex. Setting the state it has already is reported.
    void setActive(bool newValue);
    void deactivate();
    // Replaces the condition by the formula document that the stream holds from its position
    // on; a stream with nothing left removes it. Returns CONDITION_SET, CONDITION_NOT_BOOL or
    // CONDITION_UNREADABLE; in the last two cases the breakpoint has no condition afterwards.
    // Nothing that the document holds escapes as an exception.
    unsigned char setCondition(IO::Stream* conditionStream);
    // Removes the condition, as a stream with nothing left does, without taking memory.
    void dropCondition();
    // Why the last setCondition gave CONDITION_UNREADABLE (the reader's or the parser's text).
    const BasicString<char>& getConditionError() const { return mConditionError; }
    // True without a condition; otherwise the condition's value on objectInstance now.
    bool evaluateCondition(ObjectInstance* objectInstance);
    // Snapshots of the stored variables of objectInstance, for its history entry.
    ObjectInstanceMemento* storeVariables(ObjectInstance* objectInstance);

private:
    void hold(ObjectInstance* objectInstance);
    void buildFullName();

    BreakpointType* mType;
    BasicString<char> mName;
    unsigned int mBreakpointInstanceID;
    BasicString<char> mFullName;
    bool mActive;
    ObjectType* mObjectType;
    Parser::Formula::MathValue* mCondition;
    Container::List<BasicString<char>> mStoredVariables;
    BasicString<char> mConditionError;
};

} // namespace ZELM::Common::Debugger
