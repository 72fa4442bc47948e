// Reflection start-up under failing allocation: init registers the whole built-in table, in
// identifier order with every member, or throws the library's out-of-memory exception and
// leaves nothing behind, so that the next init registers it all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/interface.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "support/failuresweep.h"
#include "support/recordingmemorycallback.h"
#include "support/trackingallocator.h"

namespace {

using namespace ZELM::Common;
namespace Reflect = ZELM::Common::Reflection::Datatype;
namespace Fn = ZELM::Common::Reflection::Function;
using ZELM::Common::Reflection::ReflectionInterface;

template <typename... T> struct Types
{
};
// The element types of the built-in table: identifiers 0 to 20, their containers 21 to 41.
using Elements =
    Types<bool, char, short, int, long long, unsigned char, unsigned short, unsigned int, unsigned long long, float,
          double, Math::Vec2<float>, Math::Vec2<double>, Math::Vec2<int>, Math::Vec2<unsigned int>, Math::Vec3<float>,
          Math::Vec3<double>, Math::Vec3<int>, Math::Vec3<unsigned int>, BasicString<char>, BasicString<wchar_t>>;

// The members of the datatype that hold a record; -1 when the datatype is not one of T.
template <typename T> int registeredMembers(const Reflect::DatatypeBase* base)
{
    const auto* typed = dynamic_cast<const Reflect::Datatype<T>*>(base);
    if (!typed)
        return -1;
    const Fn::FunctionRegistrar& registrar = typed->getFunctionRegistrar();
    const Fn::FunctionDeclarationManager& declarations = *registrar.getFunctionDeclarations();
    int registered = 0;
    for (unsigned int id = 0; id < declarations.getFunctionCount(); ++id) {
        Container::Vector<Reflect::DatatypeID> arguments(Interface::getGlobalAllocator());
        declarations.getArgumentSignature(arguments, Fn::FunctionID(id));
        registered += registrar.existsFunction(declarations.getFunctionName(Fn::FunctionID(id)), arguments, false);
    }
    return registered;
}

// The number of members of a complete table of 42 datatypes in order, or -1.
template <typename... T> int builtInMembers(const Reflect::DatatypeManager& manager, Types<T...>)
{
    if (manager.getDatatypeCount() != 42)
        return -1;
    unsigned int id = 0;
    int total = 0;
    bool inOrder = true;
    auto count = [&](int members) {
        inOrder = inOrder && members >= 0;
        total += members;
        ++id;
    };
    (count(registeredMembers<T>(manager.getDatatype(Reflect::DatatypeID(id)))), ...);
    (count(registeredMembers<Container::Vector<T>>(manager.getDatatype(Reflect::DatatypeID(id)))), ...);
    return inOrder ? total : -1;
}

const std::vector<std::pair<std::string, std::string>> kMemberRefused = {
    {"common/reflection/function/functionregistrar", ZelmTest::reportText("function: \"")}};

// One init under the failure that arm sets up: it completes with the whole table, or throws
// the out-of-memory exception and leaves the count, the installed manager and the manager's
// table as they were, so that (when recover asks for it) the next init with memory back
// completes.
ZelmTest::RunEnd initOnce(const SharedPtr<Reflect::DatatypeManager>& manager, const std::function<void()>& arm,
                          const std::function<void()>& disarm, bool recover)
{
    arm();
    const ZelmTest::RunEnd end = ZelmTest::runCatching([&] { ReflectionInterface::init(manager); });
    disarm();
    ZelmTest::expectOnlyExhaustionReports(kMemberRefused);
    if (end == ZelmTest::RunEnd::OUT_OF_MEMORY) {
        EXPECT_FALSE(ReflectionInterface::getDatatypeManager());
        EXPECT_EQ(manager->getDatatypeCount(), 0u);
        if (!recover) {
            // The count went back to 0: one close too many is reported.
            ReflectionInterface::close();
            const std::vector<ZelmTest::AssertReport> reports = ZelmTest::AssertRecorder::instance().reports();
            EXPECT_EQ(reports.size(), 1u);
            if (!reports.empty()) {
                EXPECT_EQ(reports[0].text,
                          ZelmTest::reportText("Deinit is called to often for: ReflectionInterface", "mInitCount > 0"));
            }
            ZelmTest::AssertRecorder::instance().clear();
            return end;
        }
        ReflectionInterface::init(manager);
    }
    EXPECT_EQ(ReflectionInterface::getDatatypeManager(), manager);
    EXPECT_EQ(builtInMembers(*manager, Elements()), 160);
    ReflectionInterface::close();
    // Counted once only: the close released it.
    EXPECT_FALSE(ReflectionInterface::getDatatypeManager());
    return end;
}

// A full registration after a failed one, for every few points of failure: the rest check what
// the failure left behind without it.
constexpr long kRecoveryStride = 8;

class ReflectionStartUp : public testing::Test
{
protected:
    void SetUp() override { Interface::initLibrary(); }
    void TearDown() override { Interface::closeLibrary(); }

    // Runs initOnce on a fresh manager over a tracking allocator that fail(tracking, n) sets up,
    // for n = 0, 1, ... until an init needs no more than n allocations; each manager's blocks
    // all come back.
    void sweepManagerAllocator(const std::function<void(ZelmTest::TrackingAllocator&, long)>& fail)
    {
        for (long successes = 0;; ++successes) {
            SCOPED_TRACE(testing::Message() << successes << " allocations succeed");
            auto* tracking = new ZelmTest::TrackingAllocator(nullptr, "Manager");
            SharedPtr<Memory::Allocator> allocator(tracking);
            SharedPtr<Reflect::DatatypeManager> manager(new (allocator) Reflect::DatatypeManager());
            std::size_t before = 0;
            std::size_t after = 0;
            const ZelmTest::RunEnd end = initOnce(
                manager,
                [&] {
                    before = tracking->sizes().size();
                    fail(*tracking, successes);
                },
                [&] {
                    fail(*tracking, -1);
                    after = tracking->sizes().size();
                },
                successes % kRecoveryStride == 0);
            const bool needsMore = static_cast<long>(after - before) > successes;
            manager.reset();
            EXPECT_EQ(tracking->live(), 0);
            ASSERT_NE(end, ZelmTest::RunEnd::OTHER);
            if (!needsMore && end == ZelmTest::RunEnd::COMPLETED)
                break;
            ASSERT_LT(successes, 20000);
        }
    }
};

TEST_F(ReflectionStartUp, EveryAllocationOfTheManagerFailingFromN)
{
    sweepManagerAllocator([](ZelmTest::TrackingAllocator& tracking, long n) { tracking.failAfter(n); });
    EXPECT_TRUE(ZelmTest::outOfMemoryStillServed());
}

TEST_F(ReflectionStartUp, OnlyTheNthAllocationOfTheManagerFailing)
{
    sweepManagerAllocator([](ZelmTest::TrackingAllocator& tracking, long n) { tracking.failOnce(n); });
    EXPECT_TRUE(ZelmTest::outOfMemoryStillServed());
}

// The host's callback under everything: names, count blocks and exceptions' own allocators too.
TEST(ReflectionStartUpHost, EveryHostAllocationFailingFromN)
{
    for (long successes = 0;; ++successes) {
        SCOPED_TRACE(testing::Message() << successes << " host allocations succeed");
        auto* host = new ZelmTest::RecordingMemoryCallback;
        ZelmTest::MemoryCallbackPtr callback(host);
        Interface::initLibrary(callback);
        std::size_t before = 0;
        std::size_t after = 0;
        ZelmTest::RunEnd end = ZelmTest::RunEnd::OTHER;
        {
            SharedPtr<Reflect::DatatypeManager> manager(new (Interface::getGlobalAllocator())
                                                            Reflect::DatatypeManager());
            end = initOnce(
                manager,
                [&] {
                    before = host->allocCount();
                    host->failAfter(successes);
                },
                [&] {
                    host->failAfter(-1);
                    after = host->allocCount();
                },
                successes % kRecoveryStride == 0);
        }
        // A refused allocation is not counted: fewer than allowed means none was refused.
        const bool refused = static_cast<long>(after - before) >= successes;
        Interface::closeLibrary();
        EXPECT_EQ(host->liveBlocks(), 0u);
        ASSERT_NE(end, ZelmTest::RunEnd::OTHER);
        if (!refused && end == ZelmTest::RunEnd::COMPLETED)
            break;
        ASSERT_LT(successes, 20000);
    }
    EXPECT_TRUE(ZelmTest::outOfMemoryStillServed());
}

} // namespace
