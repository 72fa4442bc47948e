#include "common/debugger/breakpointinstance.h"

#include <memory>
#include <string>

#include "../network/message/peerreport.h"
#include "common/debug/assert.h"
#include "common/debug/exception.h"
#include "common/debugger/breakpointtype.h"
#include "common/debugger/debuggervariableaccessor.h"
#include "common/debugger/debuggervariableresolver.h"
#include "common/debugger/historyentry.h"
#include "common/debugger/module.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/parser/formula/expression.h"
#include "common/parser/formula/mathvalue.h"
#include "common/parser/xml/xmlparser.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "modelsupport.h"

namespace ZELM::Common::Debugger {

using ModelSupport::allocatorOf;

namespace {

// The breakpoint lock and the server mutex of one hit, released on every way out.
class HitLock
{
public:
    explicit HitLock(ModuleLink* link) : mLink(link) { mLink->enterBreakpointHit(); }
    ~HitLock() { mLink->leaveBreakpointHit(); }
    HitLock(const HitLock&) = delete;
    HitLock& operator=(const HitLock&) = delete;

private:
    ModuleLink* mLink;
};

bool isBooleanDatatype(Parser::Formula::DatatypeID id)
{
    const SharedPtr<Reflection::Datatype::DatatypeManager>& manager =
        Reflection::ReflectionInterface::getDatatypeManager();
    return manager && id != Reflection::Datatype::INVALID_DATATYPE_ID &&
           id == manager->getDatatypeID(BasicString<char>("Boolean"));
}

} // namespace

BreakpointInstance::BreakpointInstance(const BasicString<char>& name, BreakpointType* type, ObjectType* objectType,
                                       const Container::List<BasicString<char>>& storedVariables)
    : mType(type), mName(name), mBreakpointInstanceID(INVALID_BREAKPOINT_INSTANCE_ID), mActive(false),
      mObjectType(objectType), mCondition(nullptr),
      mStoredVariables(storedVariables.begin(), storedVariables.end(), allocatorOf(*this))
{
    buildFullName();
}

BreakpointInstance::~BreakpointInstance()
{
    dropCondition();
    if (mActive)
        deactivate();
}

void BreakpointInstance::buildFullName()
{
    mFullName = mType->getName() + "_" + mName + "_" + BasicString<char>(mBreakpointInstanceID);
}

void BreakpointInstance::dropCondition()
{
    delete mCondition;
    mCondition = nullptr;
}

void BreakpointInstance::getStoredVariables(Container::List<BasicString<char>>& out) const
{
    for (const BasicString<char>& name : mStoredVariables)
        out.push_back(name);
}

void BreakpointInstance::setBreakpointInstanceID(unsigned int id)
{
    if (mBreakpointInstanceID != INVALID_BREAKPOINT_INSTANCE_ID) {
        Z_REPORT("Tried to set BreakpointInstanceID for second time");
        return;
    }
    if (id == INVALID_BREAKPOINT_INSTANCE_ID) {
        Z_REPORT("Tried to set BreakpointInstanceID with INVALID_BREAKPOINT_INSTANCE_ID");
        return;
    }
    mBreakpointInstanceID = id;
    buildFullName();
}

void BreakpointInstance::setActive(bool newValue)
{
    if (!newValue) {
        deactivate();
        return;
    }
    if (mActive) {
        Z_REPORT("Tried to set Breakpoint active while it is already active");
        return;
    }
    mActive = true;
}

void BreakpointInstance::deactivate()
{
    if (!mActive) {
        Z_REPORT("Tried to set Breakpoint inactive while it is already inactive");
        return;
    }
    mActive = false;
}

unsigned char BreakpointInstance::setCondition(IO::Stream* conditionStream)
{
    if (!conditionStream) {
        Z_REPORT("Tried to set the condition of Breakpoint (", mName, ") from a NULL stream");
        dropCondition();
        return CONDITION_UNREADABLE;
    }
    if (conditionStream->getPosition() == conditionStream->getLength()) {
        dropCondition();
        return CONDITION_SET;
    }
    const SharedPtr<Memory::Allocator>& allocator = allocatorOf(*this);
    Parser::Formula::MathValue* expression = nullptr;
    BasicString<char> errorText;
    std::unique_ptr<Parser::XML::XMLParser> parser(new (allocator) Parser::XML::XMLParser());
    // The document comes from the client: whatever the reader or the formula parser refuses
    // ends here, on the server thread, as a breakpoint without a condition, and what they
    // report of it becomes an Error record, never the host's assert callback.
    {
        Debug::AssertRedirect redirect(&Network::Message::PeerReport::redirectedReport);
        try {
            Parser::XML::XMLNodeElements* root = parser->parseStream(conditionStream);
            DebuggerVariableResolver resolver(allocator, mObjectType);
            Parser::Formula::Expression::ErrorMsg error;
            expression = Parser::Formula::Expression::parse(root, &resolver, nullptr, allocator, error, true);
            if (!expression)
                errorText = error.mErrorText;
        } catch (Exceptions::Exception* caught) {
            // Copying the message may run out of memory too: the refusal is deleted either way.
            std::unique_ptr<Exceptions::Exception> refused(caught);
            delete expression;
            expression = nullptr;
            errorText = refused->getMessage();
        }
    }
    parser.reset();
    dropCondition();
    mConditionError = errorText;
    if (!expression) {
        Z_PEER_ERROR("Couldn't read the new Condition of Breakpoint (" + std::string(mName.c_str()) +
                     "): " + Network::Message::PeerReport::escape(errorText.c_str()));
        return CONDITION_UNREADABLE;
    }
    if (!isBooleanDatatype(expression->getDatatypeID())) {
        Z_PEER_ERROR("Tried to set new Condition to Breakpoint (" + std::string(mName.c_str()) +
                     ") that isn't of type bool");
        delete expression;
        return CONDITION_NOT_BOOL;
    }
    mCondition = expression;
    return CONDITION_SET;
}

bool BreakpointInstance::evaluateCondition(ObjectInstance* objectInstance)
{
    if (!mCondition)
        return true;
    bool result = false;
    if (mCondition->isConstant())
        mCondition->getValue(&result, nullptr);
    else
        mCondition->getValue(&result, objectInstance->getVariableAccessor());
    return result;
}

ObjectInstanceMemento* BreakpointInstance::storeVariables(ObjectInstance* objectInstance)
{
    return ObjectInstanceMemento::store(objectInstance, mStoredVariables, mName, allocatorOf(*this));
}

void BreakpointInstance::enterBreakpoint(ObjectInstance* triggerObjInst)
{
    if (!triggerObjInst) {
        Z_ASSERT_AS(false, "triggerObjInst != NULL",
                    "Tried to enter Breakpoint with NULL pointer instead of a valid ObjectInstance");
        return;
    }
    if (!triggerObjInst->isAttached()) {
        Z_ASSERT_AS(false, "triggerObjInst->isAttached()", "Tried to enter Breakpoint with unattached ObjectInstance");
        return;
    }
    Module* module = mType->getModule();
    ModuleLink* link = module->getLink();
    HitLock lock(link);
    // The first test that succeeds decides; the later ones are not evaluated, so a one-shot
    // flag behind it stays set for a later hit.
    bool holds = triggerObjInst->takeStopInNextBreakpoint() || module->takeStopInNextBreakpoint() ||
                 (mActive && evaluateCondition(triggerObjInst)) || triggerObjInst->getBreakpointFlag();
    if (!holds) {
        ClientInfo* client = triggerObjInst->getClientConnected();
        holds = client && link->isClientBreakflagSet(client);
    }
    // A step cannot end in a module without a client to tell: that hit would only report the
    // failed hold.
    if (!holds)
        holds = link->isStepRequested() && module->isClientConnected() &&
                link->matchesMakeStepFilter(module, mType->getID(), triggerObjInst->getID());
    if (holds)
        hold(triggerObjInst);
    else
        module->writeHistoryEntry(this, triggerObjInst);
}

void BreakpointInstance::hold(ObjectInstance* objectInstance)
{
    if (!mObjectType->hold(this, objectInstance))
        Z_REPORT("Couldn't enter breackpoint ( ", mFullName, " ) (Breakpoint NOT holding)");
}

} // namespace ZELM::Common::Debugger
