#include "common/debugger/breakpointinstance.h"

#include <memory>
#include <string>

#include "common/debug/assert.h"
#include "common/debug/exception.h"
#include "common/debug/exceptions.h"
#include "common/debug/ratelimitedlog.h"
#include "common/debugger/breakpointtype.h"
#include "common/debugger/debuggervariableaccessor.h"
#include "common/debugger/debuggervariableresolver.h"
#include "common/debugger/historyentry.h"
#include "common/debugger/module.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/referenceddebuggermathvalue.h"
#include "common/memory/allocator.h"
#include "common/network/message/peerreport.h"
#include "common/parser/formula/arithmeticmathvalue.h"
#include "common/parser/formula/datatypefunctionmathvalue.h"
#include "common/parser/formula/expression.h"
#include "common/parser/formula/mathvalue.h"
#include "common/parser/formula/operatorwords.h"
#include "common/parser/formula/untypedmathvalue.h"
#include "common/parser/xml/xmlparser.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "debuggertext.h"
#include "modelsupport.h"

namespace ZELM::Common::Debugger {

using DebuggerText::Text;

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

namespace Formula = Parser::Formula;
using Nodes = Container::Vector<const Formula::MathValue*>;

// The scalar datatypes compute their operators only in the typed nodes; an untyped node over one
// of them is refused by the datatype at every evaluation.
bool isScalarDatatype(Formula::DatatypeID id)
{
    static const char* const SCALARS[] = {
        "Boolean",           "Integer08",         "Integer16",         "Integer32", "Integer64", "UnsignedInteger08",
        "UnsignedInteger16", "UnsignedInteger32", "UnsignedInteger64", "Float",     "Double"};
    for (const char* name : SCALARS) {
        if (id == referencedDatatypeID(name))
            return true;
    }
    return false;
}

template <typename T> bool isConstantZeroDivisor(const Formula::MathValue* node)
{
    const auto* division = dynamic_cast<const Formula::DivisionMathValue<T, T>*>(node);
    if (!division || !division->getRightOperand()->isConstant())
        return false;
    // The untyped read: the right operand may be of the other 32-bit integer kind.
    T divisor = 1;
    division->getRightOperand()->getValue(&divisor, nullptr);
    return divisor == 0;
}

template <typename R, typename A> bool pushTypedOperands(const Formula::MathValue* node, Nodes& pending)
{
    const auto* typed = dynamic_cast<const Formula::OperatorMathValue<R, A, A>*>(node);
    if (!typed)
        return false;
    pending.push_back(typed->getLeftOperand());
    pending.push_back(typed->getRightOperand());
    return true;
}

void pushCall(const Formula::MemberFunctionCall& call, Nodes& pending)
{
    pending.push_back(call.getReceiver());
    for (unsigned int i = 0; i < call.getArgumentCount(); ++i)
        pending.push_back(call.getArgument(i));
}

template <typename T> bool pushTypedCall(const Formula::MathValue* node, Nodes& pending)
{
    const auto* call = dynamic_cast<const Formula::DatatypeFunctionMathValue<T>*>(node);
    if (call)
        pushCall(call->getCall(), pending);
    return call != nullptr;
}

// The operands below node, for the walk.
void pushOperands(const Formula::MathValue* node, Nodes& pending)
{
    if (const auto* untyped = dynamic_cast<const Formula::UntypedOperands*>(node)) {
        pending.push_back(untyped->getLeftOperand());
        pending.push_back(untyped->getRightOperand());
        return;
    }
    if (const auto* negated = dynamic_cast<const Formula::NegatedMathValue*>(node)) {
        pending.push_back(negated->getChild());
        return;
    }
    if (const auto* call = dynamic_cast<const Formula::UntypedDatatypeFunctionMathValue*>(node)) {
        pushCall(call->getCall(), pending);
        return;
    }
    // The typed classes the parser builds: arithmetic over the four number types, comparisons
    // over those and Boolean, and the logical operators.
    pushTypedOperands<unsigned int, unsigned int>(node, pending) || pushTypedOperands<int, int>(node, pending) ||
        pushTypedOperands<long long, long long>(node, pending) || pushTypedOperands<float, float>(node, pending) ||
        pushTypedOperands<bool, bool>(node, pending) || pushTypedOperands<bool, unsigned int>(node, pending) ||
        pushTypedOperands<bool, int>(node, pending) || pushTypedOperands<bool, long long>(node, pending) ||
        pushTypedOperands<bool, float>(node, pending) || pushTypedCall<bool>(node, pending) ||
        pushTypedCall<unsigned int>(node, pending) || pushTypedCall<int>(node, pending) ||
        pushTypedCall<long long>(node, pending) || pushTypedCall<float>(node, pending);
}

// Why the condition can never be evaluated soundly, whatever the variables hold: an operator the
// datatype refuses, or an integer division by a constant zero. Empty when nothing shows it.
BasicString<char> unsoundPart(Formula::MathValue* condition, const SharedPtr<Memory::Allocator>& allocator)
{
    const SharedPtr<Reflection::Datatype::DatatypeManager>& manager =
        Reflection::ReflectionInterface::getDatatypeManager();
    Nodes pending(allocator);
    pending.push_back(condition);
    // An explicit stack: a client's document may nest deeper than the thread's stack allows.
    while (!pending.empty()) {
        const Formula::MathValue* node = pending.back();
        pending.pop_back();
        if (!node)
            continue;
        if (const char* word = Formula::untypedOperatorWord(node)) {
            const Formula::DatatypeID type = node->getLeftDatatypeID();
            if (isScalarDatatype(type))
                return BasicString<char>("datatype: \"", allocator) + manager->getDatatypeName(type) +
                       BasicString<char>("\" does not support ") + BasicString<char>(word);
        }
        if (isConstantZeroDivisor<unsigned int>(node) || isConstantZeroDivisor<int>(node) ||
            isConstantZeroDivisor<long long>(node))
            return BasicString<char>("integer division by zero", allocator);
        pushOperands(node, pending);
    }
    return BasicString<char>(allocator);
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
    // Owned until it becomes the condition: any report or text below may run out of memory.
    std::unique_ptr<Parser::Formula::MathValue> expression;
    BasicString<char> errorText;
    {
        std::unique_ptr<Parser::XML::XMLParser> parser(new (allocator) Parser::XML::XMLParser());
        // The document comes from the client: whatever the reader or the formula parser refuses
        // ends here, on the server thread, as a breakpoint without a condition, and what they
        // report of it becomes an Error record, never the host's assert callback.
        Debug::AssertRedirect redirect(&Network::Message::PeerReport::redirectedReport);
        try {
            Parser::XML::XMLNodeElements* root = parser->parseStream(conditionStream);
            DebuggerVariableResolver resolver(allocator, mObjectType);
            Parser::Formula::Expression::ErrorMsg error;
            expression.reset(Parser::Formula::Expression::parse(root, &resolver, nullptr, allocator, error, true));
            // The parse gives up with null where memory ran out; that is no fault of the document.
            if (!expression && error.mOutOfMemory)
                Memory::throwOutOfMemory();
            if (!expression)
                errorText = error.mErrorText;
        } catch (Memory::OutOfMemoryException*) {
            // Memory running out says nothing of the document: the request goes unanswered and
            // the breakpoint keeps the condition it had.
            throw;
        } catch (Exceptions::Exception* caught) {
            // Copying the message may run out of memory too: the refusal is deleted either way.
            std::unique_ptr<Exceptions::Exception> refused(caught);
            expression.reset();
            errorText = refused->getMessage();
        }
    }
    dropCondition();
    mConditionError = errorText;
    if (!expression) {
        Z_PEER_ERROR("Couldn't read the new Condition of Breakpoint (" + Text(mName.c_str()) +
                     "): " + DebuggerText::peerText(errorText));
        return CONDITION_UNREADABLE;
    }
    if (!isBooleanDatatype(expression->getDatatypeID())) {
        Z_PEER_ERROR("Tried to set new Condition to Breakpoint (" + Text(mName.c_str()) + ") that isn't of type bool");
        return CONDITION_NOT_BOOL;
    }
    BasicString<char> unsound(allocator);
    {
        // Constant divisors are evaluated here, and what they report is the client's.
        Debug::AssertRedirect redirect(&Network::Message::PeerReport::redirectedReport);
        unsound = unsoundPart(expression.get(), allocator);
    }
    if (unsound.getLength() != 0) {
        mConditionError = unsound;
        Z_PEER_ERROR("Refused the new Condition of Breakpoint (" + Text(mName.c_str()) +
                     "), which no hit could evaluate: " + Text(unsound.c_str()));
        return CONDITION_UNREADABLE;
    }
    mCondition = expression.release();
    return CONDITION_SET;
}

bool BreakpointInstance::evaluateCondition(ObjectInstance* objectInstance)
{
    if (!mCondition)
        return true;
    bool result = false;
    // The condition is the client's: what its evaluation reports (a division by zero, an
    // operator its datatype refuses, a variable the host no longer has) becomes a rate-limited
    // Error record, never the host's assert callback on the AI thread.
    Debug::AssertRedirect redirect(&Network::Message::PeerReport::redirectedReport);
    // An evaluation without memory (a string copied, a member's arguments) writes no value.
    Debug::RateLimited::survivingOutOfMemory("A breakpoint condition's evaluation", [&] {
        if (mCondition->isConstant())
            mCondition->getValue(&result, nullptr);
        else
            mCondition->getValue(&result, objectInstance->getVariableAccessor());
    });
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
    const bool instanceStop = triggerObjInst->takeStopInNextBreakpoint();
    const bool moduleStop = !instanceStop && module->takeStopInNextBreakpoint();
    bool holds = instanceStop || moduleStop || (mActive && evaluateCondition(triggerObjInst)) ||
                 triggerObjInst->getBreakpointFlag();
    if (!holds) {
        ClientInfo* client = triggerObjInst->getClientConnected();
        holds = client && link->isClientBreakflagSet(client);
    }
    // A step cannot end in a module without a client to tell: that hit would only report the
    // failed hold.
    if (!holds)
        holds = link->isStepRequested() && module->isClientConnected() &&
                link->matchesMakeStepFilter(module, mType->getID(), triggerObjInst->getID());
    // The AI thread's call never throws: a hit whose history entry or breakpoint state finds no
    // memory is given up, and does not hold, since its client could not be told.
    const bool survived = Debug::RateLimited::survivingOutOfMemory("A breakpoint hit", [&] {
        if (holds)
            hold(triggerObjInst);
        else
            module->writeHistoryEntry(this, triggerObjInst);
    });
    // A hold given up for memory told no client: the stop it took waits for the next hit.
    if (!survived) {
        if (instanceStop)
            triggerObjInst->stopInNextBreakpoint();
        else if (moduleStop)
            module->stopInNextBreakpoint();
    }
}

void BreakpointInstance::hold(ObjectInstance* objectInstance)
{
    if (!mObjectType->hold(this, objectInstance))
        Z_REPORT("Couldn't enter breackpoint ( ", mFullName, " ) (Breakpoint NOT holding)");
}

} // namespace ZELM::Common::Debugger
