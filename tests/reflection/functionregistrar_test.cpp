// The function registrar: registration and replacement, calls and their refusals, shared
// declarations, required functions, copies, and records that outlive the installed manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "functiontest.h"
#include "support/allocationsweep.h"
#include "support/drainedblocks.h"
#include "support/failuresweep.h"

namespace {

using namespace ZelmTest;

// Drives function registrars with the member functions of a small struct and judges them by the
// value written to the result, the number of calls made, the reports raised and the blocks still
// live in a tracking allocator. Tests on the shared fixture take their allocator and datatype
// manager from it, and announce an expected report to the recorder before the call that raises it.
// Two tests install another datatype manager and put the fixture's back at their end. One test
// stands outside the fixture, because it opens and closes the library itself over its own memory
// callback.
struct Probe
{
    // Has the same signature as shrink but the opposite effect, so a result tells which record
    // ran: with value 2 and argument 4 this gives 8, shrink gives 0.5.
    float scale(int by)
    {
        ++calls;
        return value * static_cast<float>(by);
    }
    float shrink(int by)
    {
        ++calls;
        return value / static_cast<float>(by);
    }
    // Takes the same argument as scale but returns int, which makes it the conflicting overload
    // when both are registered under one name.
    int toInt(int by) { return by; }
    float length(const Math::Vec2<float>& v) { return v.mX + v.mY; }
    float peek() const { return value; }

    float value = 2.0f;
    // Raised by scale and shrink alone. It shows whether a call reached the function even when no
    // result was asked for.
    int calls = 0;
};

// Reaches the protected registration of raw records.
class ExposedRegistrar : public Fn::FunctionRegistrar
{
public:
    using Fn::FunctionRegistrar::FunctionRegistrar;
    using Fn::FunctionRegistrar::internalRegister;
};

class RegistrarTest : public FunctionTest
{
protected:
    // Builds a one-slot list for a function taking an int. The callers use the list after the
    // parameter is gone, so they rely on the list keeping the number itself and not its address.
    Fn::FunctionArgumentList intArgument(int value)
    {
        Fn::FunctionArgumentList list(ids({int32ID()}), mAllocator);
        list.setValue(&value, 0);
        return list;
    }
};

TEST_F(RegistrarTest, RegistersCallsAndReplacesRecords)
{
    Fn::FunctionRegistrar registrar(mAllocator);
    EXPECT_STREQ(registrar.getFunctionDeclarations()->getName().c_str(), "default");
    const Fn::FunctionID id = registrar.registerFunction("Scale", &Probe::scale);
    EXPECT_EQ(id, Fn::FunctionID(0));
    // A look-up passes argument types only, while a registered signature starts with the return
    // type. An unsigned int argument also finds the function declared with int.
    EXPECT_EQ(registrar.getFunctionID("Scale", ids({uint32ID()})), id);
    EXPECT_EQ(registrar.getReturnValueType(id), floatID());
    EXPECT_STREQ(registrar.getFunctionName(id).c_str(), "Scale");

    Probe probe;
    float result = 0.0f;
    const Fn::FunctionArgumentList three = intArgument(3);
    registrar.callFunction(&result, id, &probe, three);
    EXPECT_FLOAT_EQ(result, 6.0f);
    // The form without a result still runs the function and drops what it returns, so the counter
    // goes from 1 to 2.
    registrar.callFunction(id, &probe, three);
    EXPECT_EQ(probe.calls, 2);

    // Same name and signature: the identifier stays, the new record replaces the old one.
    const long live = mTracking->live();
    EXPECT_EQ(registrar.registerFunction("Scale", &Probe::shrink), id);
    // An equal count means the old record's blocks were given back when the new record took its
    // place.
    EXPECT_EQ(mTracking->live(), live);
    EXPECT_EQ(registrar.getTableSize(), 1u);
    // 2 / 4 gives 0.5; had the old record survived, the result would be 2 * 4 = 8.
    registrar.callFunction(&result, id, &probe, intArgument(4));
    EXPECT_FLOAT_EQ(result, 0.5f);

    // A wrong argument count calls nothing and reports nothing.
    Fn::FunctionArgumentList none(ids({}), mAllocator);
    // A marker value: if a refused call wrote a result, the 99 would be gone.
    result = 99.0f;
    registrar.callFunction(&result, id, &probe, none);
    registrar.callFunction(id, &probe, none);
    EXPECT_FLOAT_EQ(result, 99.0f);
    // Two calls of scale and one of shrink came before; the two refused calls add nothing.
    EXPECT_EQ(probe.calls, 3);
}

TEST_F(RegistrarTest, SharedDeclarationsAndCallsWithoutRecordsAreReported)
{
    SharedPtr<Fn::FunctionDeclarationManager> shared(new (mAllocator)
                                                         Fn::FunctionDeclarationManager(BasicString<char>("shared")));
    // Fills identifiers 0 to 6 with declarations that have no record in any registrar, so the next
    // new function has to get 7.
    for (int i = 0; i < 7; ++i)
        shared->createFunctionDeclaration(BasicString<char>("Declared") + BasicString<char>(i), ids({voidID()}));
    Fn::FunctionRegistrar registrar(shared, mAllocator);
    EXPECT_EQ(registrar.registerFunction("Scale", &Probe::scale), Fn::FunctionID(7));
    // The record table is indexed by function identifier, so one record at 7 needs eight entries,
    // the first seven of them without a function.
    EXPECT_EQ(registrar.getTableSize(), 8u);
    EXPECT_EQ(registrar.getFunctionDeclarations().get(), shared.get());

    Probe probe;
    float result = 1.0f;
    const Fn::FunctionArgumentList none(ids({}), mAllocator);
    // The count of 2 covers both call forms below. Each has to notice the missing record by
    // itself.
    AssertRecorder::instance().expect(reportText("try to call not registered functionDeclared3"), kRegistrarFile, 2);
    registrar.callFunction(&result, Fn::FunctionID(3), &probe, none);
    registrar.callFunction(Fn::FunctionID(3), &probe, none);
    AssertRecorder::instance().expect(
        reportText("invalid functionID - internal error", "GetIDWrapperValue(functionID) < mCFunctions.size()"),
        kRegistrarFile, 2);
    // Identifier 8 is the first one past the table: the condition 8 < 8 fails, whereas 7 would
    // still pass.
    registrar.callFunction(&result, Fn::FunctionID(8), &probe, none);
    registrar.callFunction(Fn::FunctionID(8), &probe, none);
    EXPECT_FLOAT_EQ(result, 1.0f);

    // The last argument widens the question: false asks for a function with a record here, true is
    // also satisfied by a bare declaration in the shared manager.
    EXPECT_TRUE(registrar.existsFunction("Scale", ids({uint32ID()}), false));
    EXPECT_FALSE(registrar.existsFunction("Declared3", ids({}), false));
    EXPECT_TRUE(registrar.existsFunction("Declared3", ids({}), true));
    // The conversion that let unsigned int match int does not stretch to float, even when bare
    // declarations count.
    EXPECT_FALSE(registrar.existsFunction("Scale", ids({floatID()}), true));
}

TEST_F(RegistrarTest, InternalRegisterRefusesWhatCannotBeCalled)
{
    ExposedRegistrar registrar(mAllocator);
    using Invoker = Fn::MemberFunctionInvoker<float (Probe::*)(int)>;
    // The return type comes first, then the argument types, so this describes float(int).
    const auto signature = ids({floatID(), int32ID()});
    AssertRecorder::instance().expect(reportText("functionpointer is a zero pointer"), kRegistrarFile);
    // The function bytes are null although their size is given as 16. The refusal is answered with
    // a default-constructed identifier, which the tests treat as "no function".
    EXPECT_EQ(registrar.internalRegister("Scale", &Invoker::invoke, &Invoker::invokeWithResult, nullptr, 0, nullptr, 16,
                                         signature),
              Fn::FunctionID());
    // The pointer has to be checked before the declaration is created, or the refused name would
    // stay behind in the manager.
    EXPECT_EQ(registrar.getFunctionDeclarations()->getFunctionCount(), 0u);

    // A second return type for the same argument types could never be found by a caller.
    EXPECT_EQ(registrar.registerFunction("Scale", &Probe::scale), Fn::FunctionID(0));
    // The type named in the report is the one already registered, Float, and not the int return of
    // the function being refused.
    AssertRecorder::instance().expect(reportText("function: \"Scale\" is already registered with identical signature "
                                                 "and different returnvaluetype: \"Float\""),
                                      kRegistrarFile);
    EXPECT_EQ(registrar.registerFunction("Scale", &Probe::toInt), Fn::FunctionID());
    EXPECT_EQ(registrar.getFunctionDeclarations()->getFunctionCount(), 1u);

    // Too many arguments are refused by the declarations; nothing is stored.
    Container::Vector<DatatypeID> wide(12, int32ID(), mAllocator);
    // Twelve entries are one return type and eleven arguments. The limit is 10 + 1 = 11 entries,
    // so this signature is too long by exactly one.
    AssertRecorder::instance().expect(reportText("function: \"Wide\" has 11 arguments, more than 10",
                                                 "fullSignature.size() <= Z_FUNCTION_MAX_ARGUMENTS + 1"),
                                      kDeclarationsFile);
    // Raw registration takes the member pointer as bytes, so it needs a variable whose address can
    // be passed. Its type has to be the one the invoker was instantiated with.
    auto scale = &Probe::scale;
    EXPECT_EQ(registrar.internalRegister("Wide", &Invoker::invoke, &Invoker::invokeWithResult, nullptr, 0, &scale,
                                         sizeof scale, wide),
              Fn::FunctionID());
    EXPECT_EQ(registrar.getTableSize(), 1u);
}

TEST_F(RegistrarTest, NoMemoryForTheRecordIsAFailureAndKeepsNothing)
{
    // The plain pointer is kept to switch failures on later; the shared pointer in the next line
    // owns the allocator.
    auto* failing = new TrackingAllocator(nullptr, "Failing");
    SharedPtr<Memory::Allocator> failingHandle(failing);
    SharedPtr<Fn::FunctionDeclarationManager> shared(new (mAllocator)
                                                         Fn::FunctionDeclarationManager(BasicString<char>("shared")));
    ExposedRegistrar registrar(shared, failingHandle);
    // Declaring the function beforehand lets the registration find an existing entry, so the
    // failure strikes while the record is stored and not while the name is declared.
    shared->createFunctionDeclaration("Scale", ids({floatID(), int32ID()}));
    // Switched on only after the registrar is built, since its constructor uses the same
    // allocator.
    failing->setFailing(true);
    const long live = mTracking->live();
    AssertRecorder::instance().expect(reportText("function: \"Scale\" cannot be registered: no memory left"),
                                      kRegistrarFile);
    using Invoker = Fn::MemberFunctionInvoker<float (Probe::*)(int)>;
    auto scale = &Probe::scale;
    EXPECT_EQ(registrar.internalRegister("Scale", &Invoker::invoke, &Invoker::invokeWithResult, nullptr, 0, &scale,
                                         sizeof scale, ids({floatID(), int32ID()})),
              Fn::FunctionID());
    // The copied function bytes went back to reflection's allocator.
    EXPECT_EQ(shared->getFunctionCount(), 1u);
    // The record table uses the failing allocator, but the copied bytes come from the fixture's.
    // This count would show a copy that was left behind.
    EXPECT_EQ(mTracking->live(), live);
    EXPECT_EQ(registrar.getTableSize(), 0u);
}

TEST_F(RegistrarTest, TheResultFormChecksTheInvokerItCalls)
{
    ExposedRegistrar registrar(mAllocator);
    using Invoker = Fn::MemberFunctionInvoker<float (Probe::*)(int)>;
    auto scale = &Probe::scale;
    // Only the invoker without a result is supplied. The registration is still accepted, so the
    // gap can first be noticed when a call is made.
    const Fn::FunctionID id = registrar.internalRegister("Scale", &Invoker::invoke, nullptr, nullptr, 0, &scale,
                                                         sizeof scale, ids({floatID(), int32ID()}));
    ASSERT_EQ(id, Fn::FunctionID(0));
    Probe probe;
    float result = 5.0f;
    // Expected once, for the result form; the plain form below finds its invoker and runs.
    AssertRecorder::instance().expect(reportText("try to call not registered functionScale"), kRegistrarFile);
    registrar.callFunction(&result, id, &probe, intArgument(2));
    EXPECT_EQ(probe.calls, 0);
    registrar.callFunction(id, &probe, intArgument(2));
    EXPECT_EQ(probe.calls, 1);
    // Still the starting value: the refused call wrote nothing, and the successful one had no
    // place to write to.
    EXPECT_FLOAT_EQ(result, 5.0f);
}

TEST_F(RegistrarTest, RequiredFunctionsAreListedUntilRegistered)
{
    Fn::FunctionRegistrar registrar(mAllocator);
    EXPECT_TRUE(registrar.checkRegisteredFunctions());
    // Requiring a function also declares it and answers its identifier, before any implementation
    // is known.
    const Fn::FunctionID length = registrar.addRequiredFunction("GetLength", ids({floatID(), vec2fID()}));
    EXPECT_EQ(registrar.addRequiredFunction("GetLength", ids({floatID(), vec2fID()})), length);
    // Repeating a requirement, by signature or by identifier, adds no entry. Three requests for
    // GetLength and one for Reset leave a list of two.
    registrar.addRequiredFunction(length);
    registrar.addRequiredFunction("Reset", ids({voidID()}));
    EXPECT_EQ(registrar.getRequiredFunctions().size(), 2u);

    AssertRecorder::instance().expect(
        reportText("the following functions are not registered:\nFloat (*GetLength) (Vec2f)\nvoid (*Reset) ()\n"),
        kRegistrarFile);
    EXPECT_FALSE(registrar.checkRegisteredFunctions());

    // The registration meets the requirement because name and signature lead to the identifier
    // already declared for it. A fresh identifier would leave GetLength in the report.
    EXPECT_EQ(registrar.registerFunction("GetLength", &Probe::length), length);
    AssertRecorder::instance().expect(reportText("the following functions are not registered:\nvoid (*Reset) ()\n"),
                                      kRegistrarFile);
    EXPECT_FALSE(registrar.checkRegisteredFunctions());
}

TEST_F(RegistrarTest, CopiesHoldTheirOwnRecordsOverTheSameDeclarations)
{
    Fn::FunctionRegistrar source(mAllocator);
    const Fn::FunctionID id = source.registerFunction("Scale", &Probe::scale);
    source.addRequiredFunction("Reset", ids({voidID()}));
    Probe probe;
    float result = 0.0f;
    {
        // Lives in an inner scope so that its records are destroyed while the source goes on being
        // used.
        Fn::FunctionRegistrar copy(source);
        // With one declaration manager behind both, an identifier obtained from the source names
        // the same function in the copy.
        EXPECT_EQ(copy.getFunctionDeclarations().get(), source.getFunctionDeclarations().get());
        EXPECT_EQ(copy.getRequiredFunctions().size(), 1u);
        copy.callFunction(&result, id, &probe, intArgument(5));
        EXPECT_FLOAT_EQ(result, 10.0f);
    }
    // The copy's records are gone, the source's still work.
    source.callFunction(&result, id, &probe, intArgument(1));
    // 2 * 1 gives 2. If the copy had shared the record's memory, this call would run on freed
    // blocks.
    EXPECT_FLOAT_EQ(result, 2.0f);

    Fn::FunctionRegistrar assigned(mAllocator);
    // Gives the target a record of its own at identifier 0 of its own manager. After the
    // assignment the same number has to mean Scale, as 2 * 3 = 6 confirms.
    assigned.registerFunction("Other", &Probe::toInt);
    assigned = source;
    EXPECT_EQ(assigned.getFunctionDeclarations().get(), source.getFunctionDeclarations().get());
    assigned.callFunction(&result, id, &probe, intArgument(3));
    EXPECT_FLOAT_EQ(result, 6.0f);

    Fn::FunctionRegistrar& self = source;
    // An assignment that released its own records before copying them would lose them here. The
    // call below still gives 2 * 4 = 8.
    source = self;
    source.callFunction(&result, id, &probe, intArgument(4));
    EXPECT_FLOAT_EQ(result, 8.0f);
    EXPECT_EQ(source.getTableSize(), 1u);
}

TEST_F(RegistrarTest, RecordsFreeThroughTheAllocatorTheyCameFrom)
{
    auto* otherTracking = new TrackingAllocator(nullptr, "Other");
    SharedPtr<Memory::Allocator> otherAllocator(otherTracking);
    const long live = mTracking->live();
    // Both registrars are created with new so that each can be deleted under a different state of
    // the installed manager.
    auto* registrar = new Fn::FunctionRegistrar(mAllocator);
    registrar->registerFunction("Scale", &Probe::scale);
    auto* copy = new Fn::FunctionRegistrar(*registrar);
    EXPECT_GT(mTracking->live(), live);

    // Another manager is installed, then reflection is closed altogether: the records still
    // free where they allocated.
    SharedPtr<Reflect::DatatypeManager> other(new (otherAllocator) Reflect::DatatypeManager());
    ZELM::Common::Reflection::ReflectionInterface::mDatatypeManager = other;
    // Taken after the other manager is built and installed, so only frees caused by the deletions
    // below could raise it.
    const long otherFrees = otherTracking->frees();
    // Deleted while a manager with a different allocator is installed. Looking up the allocator at
    // this point would send the blocks to the wrong one.
    delete registrar;
    ZELM::Common::Reflection::ReflectionInterface::mDatatypeManager.reset();
    // No manager is installed at all now, so the record has to know its allocator without asking
    // reflection.
    delete copy;
    EXPECT_EQ(otherTracking->frees(), otherFrees);
    EXPECT_EQ(mTracking->live(), live);
    // The installed manager is static state, so it is put back for whatever runs after this point.
    ZELM::Common::Reflection::ReflectionInterface::mDatatypeManager = mManager;
}

// An assignment that runs out of memory part way keeps the required list with the manager it
// belongs to: every required identifier is one of that manager's declarations.
TEST_F(RegistrarTest, AnAssignmentThatRunsOutOfMemoryKeepsTheRequiredListWithItsManager)
{
    Fn::FunctionRegistrar source(mAllocator);
    source.registerFunction("Scale", &Probe::scale);
    // Scale is both registered and required and has identifier 0; Reset is only required and has
    // 1. The source's manager therefore holds two declarations.
    source.addRequiredFunction("Scale", ids({floatID(), int32ID()}));
    source.addRequiredFunction("Reset", ids({voidID()}));
    auto* tracking = new OneFailureAllocator;
    const SharedPtr<Memory::Allocator> allocator(tracking);
    // Fails the first allocation of the assignment, then the second, and so on with a new target
    // each time, until a run gets through.
    for (long successes = 0;; ++successes) {
        // Keeps the loop finite if the assignment fails whatever the number is.
        ASSERT_LT(successes, 16) << "the assignment never completes";
        SCOPED_TRACE(testing::Message() << "allocation " << successes << " fails");
        // A manager of its own with more declarations than the source's, and one required.
        Fn::FunctionRegistrar target(allocator);
        for (const char* name : {"A", "B", "C", "D", "E"})
            target.getFunctionDeclarations()->createFunctionDeclaration(name, ids({voidID()}));
        // A to E take identifiers 0 to 4, so F gets 5. If the target took over the source's
        // manager but kept its old list, 5 would lie outside the two declarations there and the
        // check below would catch it.
        target.addRequiredFunction("F", ids({voidID()}));
        tracking->failOnly(successes);
        const RunEnd end = runCatching([&] { target = source; });
        // Failures are switched off before the checks, and before the target is destroyed at the
        // end of the round.
        tracking->failOnly(-1);
        ASSERT_NE(end, RunEnd::OTHER);
        const unsigned int declared = target.getFunctionDeclarations()->getFunctionCount();
        for (const Fn::FunctionID id : target.getRequiredFunctions())
            EXPECT_LT(id.getValue(), declared);
        // Holds for interrupted runs too: once the target has the source's manager, it must also
        // have the source's list.
        if (target.getFunctionDeclarations().get() == source.getFunctionDeclarations().get()) {
            EXPECT_EQ(target.getRequiredFunctions(), source.getRequiredFunctions());
        }
        if (end == RunEnd::COMPLETED)
            break;
    }
}

// Refuses as the default heap's allocator does: by throwing the out-of-memory exception.
class ThrowingAllocator : public OneFailureAllocator
{
public:
    // Leaves the choice of the failing allocation to the base class and only turns its null answer
    // into an exception, so callers never see null.
    void* alloc(std::uint32_t size) override
    {
        void* memory = OneFailureAllocator::alloc(size);
        if (!memory)
            Memory::throwOutOfMemory();
        return memory;
    }
};

// Registering, copying and assigning with allocators that throw instead of answering null:
// every failure leaves no block behind.
TEST_F(RegistrarTest, AllocatorsThatThrowLeaveNothingBehind)
{
    auto* throwing = new ThrowingAllocator;
    const SharedPtr<Memory::Allocator> allocator(throwing);
    // The records' blocks come from the installed manager's allocator.
    SharedPtr<Reflect::DatatypeManager> blocks(new (allocator) Reflect::DatatypeManager());
    // Installing this manager brings the copied function and extra bytes under the same failure
    // sweep as the registrars' tables.
    ZELM::Common::Reflection::ReflectionInterface::mDatatypeManager = blocks;
    // Created once on the fixture's allocator and kept outside the work, so its own block is not
    // part of what the sweep counts.
    SharedPtr<Fn::FunctionDeclarationManager> shared(new (mAllocator)
                                                         Fn::FunctionDeclarationManager(BasicString<char>("shared")));
    using Invoker = Fn::MemberFunctionInvoker<float (Probe::*)(int)>;
    auto scale = &Probe::scale;
    auto shrink = &Probe::shrink;
    // Extra bytes stored along with the function bytes, so that a record holds two copied pieces
    // and a failure can fall between them.
    int extra = 7;
    // The registrars are all local to the lambda and are destroyed on return as well as by an
    // exception. A block still live after a run was therefore lost on a failure path.
    auto work = [&] {
        ExposedRegistrar registrar(shared, allocator);
        registrar.internalRegister("Scale", &Invoker::invoke, &Invoker::invokeWithResult, &extra, sizeof extra, &scale,
                                   sizeof scale, ids({floatID(), int32ID()}));
        // A second record lets a copy or an assignment fail after one record is already done, when
        // the finished one has to be released again.
        registrar.internalRegister("Shrink", &Invoker::invoke, &Invoker::invokeWithResult, &extra, sizeof extra,
                                   &shrink, sizeof shrink, ids({floatID(), int32ID()}));
        ExposedRegistrar copy(registrar);
        ExposedRegistrar assigned(shared, allocator);
        assigned = copy;
    };
    EXPECT_GT(sweepSingleFailures(*throwing, work), 0);
    ZELM::Common::Reflection::ReflectionInterface::mDatatypeManager = mManager;
}

// A registrar whose own manager finds no count block ends in the exception, not with an empty
// manager that every later call would reach through.
TEST(RegistrarOnAHostCallback, AManagerWithoutItsCountBlockEndsInTheException)
{
    // The plain pointer is used to drain the host's blocks later; the callback pointer in the next
    // line holds the ownership.
    auto* host = new RecordingMemoryCallback;
    const MemoryCallbackPtr callback(host);
    ZELM::Common::Interface::initLibrary(callback);
    {
        auto* tracking = new TrackingAllocator;
        const SharedPtr<Memory::Allocator> allocator(tracking);
        // Stays empty if the constructor throws, which is how the test sees that no half-built
        // registrar came out.
        std::unique_ptr<Fn::FunctionRegistrar> registrar;
        RunEnd end;
        {
            // A count block is a count and a counted pointer to its allocator: 24 bytes.
            DrainedBlocks drained(*host, 24);
            // Only the construction runs while the blocks are drained; the checks come after that
            // scope has closed.
            end = runCatching([&] { registrar = std::make_unique<Fn::FunctionRegistrar>(allocator); });
        }
        EXPECT_EQ(end, RunEnd::OUT_OF_MEMORY);
        EXPECT_FALSE(registrar);
        // What the constructor had allocated before the exception has to be back with the
        // allocator.
        EXPECT_EQ(tracking->live(), 0);
    }
    const std::string countBlockReport = reportText("Cannot allocate the counter block of a shared pointer", "memory");
    const auto reports = AssertRecorder::instance().reports();
    // The exception alone could have come from some other allocation. A report from the shared
    // pointer's source shows that the count block was the one refused.
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                            [](const AssertReport& report) { return report.file == "common/sharedptr"; }));
    expectOnlyExhaustionReports({{"common/sharedptr", countBlockReport}});
    // Comes after the inner scope, so the allocator and the registrar pointer are gone before the
    // library closes.
    ZELM::Common::Interface::closeLibrary();
}

// A free function has no object to change, which makes it the third case beside const and
// non-const members.
int twice(int value)
{
    return 2 * value;
}

TEST_F(RegistrarTest, RecordsKnowWhetherTheFunctionChangesItsObject)
{
    ExposedRegistrar registrar(mAllocator);
    const Fn::FunctionID changing = registrar.registerFunction("Scale", &Probe::scale);
    const Fn::FunctionID reading = registrar.registerFunction("Peek", &Probe::peek);
    const Fn::FunctionID free = registrar.registerFunction("Twice", &twice);
    using Invoker = Fn::MemberFunctionInvoker<float (Probe::*)() const>;
    auto peek = &Probe::peek;
    // Uses the same const member as Peek, but passed as bytes, so the constness known to the
    // compiler does not reach the record.
    const Fn::FunctionID raw = registrar.internalRegister("Raw", &Invoker::invoke, &Invoker::invokeWithResult, nullptr,
                                                          0, &peek, sizeof peek, ids({floatID()}));
    ASSERT_NE(raw, Fn::FunctionID());
    EXPECT_TRUE(registrar.changesObject(changing));
    EXPECT_FALSE(registrar.changesObject(reading));
    EXPECT_FALSE(registrar.changesObject(free));
    // Raw bytes cannot tell, and neither can an identifier without a record.
    EXPECT_TRUE(registrar.changesObject(raw));
    // No record exists at 99. The answer is the cautious one, true, as for raw bytes.
    EXPECT_TRUE(registrar.changesObject(Fn::FunctionID(99)));

    // Copies keep what the records know; a registration under the same identifier replaces it.
    Fn::FunctionRegistrar copy(registrar);
    EXPECT_FALSE(copy.changesObject(reading));
    EXPECT_TRUE(copy.changesObject(changing));
    Fn::FunctionRegistrar assigned(mAllocator);
    assigned = registrar;
    EXPECT_FALSE(assigned.changesObject(reading));
    // Registering the typed pointer under the name and signature of the raw record keeps the
    // identifier but replaces the record, so the answer turns from true to false.
    EXPECT_EQ(registrar.registerFunction("Raw", &Probe::peek), raw);
    EXPECT_FALSE(registrar.changesObject(raw));

    // A datatype answers from its own registrar; one without members answers true.
    auto* vec2 = Reflect::TypedDatatype<Math::Vec2<float>>::getStaticInstance();
    const Fn::FunctionID length =
        vec2->getFunctionRegistrar().registerFunction("Length", &Math::Vec2<float>::getLength);
    // Asking through the base class shows that the query reaches the registrar of the concrete
    // datatype.
    const Reflect::DatatypeBase* base = vec2;
    EXPECT_FALSE(base->changesObject(length));
}

TEST_F(RegistrarTest, DatatypesAnswerFromTheirOwnRegistrar)
{
    auto* vec2 = Reflect::TypedDatatype<Math::Vec2<float>>::getStaticInstance();
    using Vec2f = Math::Vec2<float>;
    const Fn::FunctionID add = vec2->getFunctionRegistrar().registerFunction("Add", &Vec2f::operator+);
    Reflect::DatatypeBase* base = vec2;
    EXPECT_EQ(base->getFunctionID("Add", ids({vec2fID()})), add);
    EXPECT_EQ(base->getReturnValueType(add), vec2fID());
    Container::Vector<DatatypeID> signature(mAllocator);
    // Fills the list with argument types only; the return type is asked for separately above.
    base->getArgumentSignature(signature, add);
    EXPECT_EQ(signature, ids({vec2fID()}));
    // Identifiers are the datatype's own: another datatype has no function 0.
    EXPECT_EQ(datatype("Vec3f")->getFunctionID("Add", ids({vec2fID()})), Fn::FunctionID());

    Vec2f receiver(1, 2), right(10, 20), result(0, 0);
    Fn::FunctionArgumentList arguments(ids({vec2fID()}), mAllocator);
    arguments.setValue(&right, vec2fID(), 0);
    // The receiver is the left operand and the list holds the right one: (1 + 10, 2 + 20) gives
    // (11, 22).
    base->callFunction(&result, add, &receiver, arguments);
    EXPECT_EQ(result, Vec2f(11, 22));
    // The sum is dropped here, and the receiver keeps (1, 2) because the operator returns a new
    // vector.
    base->callFunction(add, &receiver, arguments);
    EXPECT_EQ(receiver, Vec2f(1, 2));
}

} // namespace
