// One declaration manager used from several threads at once (creations and look-ups), beside
// a registrar per thread. Registrars that share a manager copy its shared pointer, whose count
// is not atomic, so they are not used from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "functiontest.h"

namespace {

using namespace ZelmTest;

struct Target
{
    int twice(int value) { return value * 2; }
};

class FunctionThreadingTest : public FunctionTest
{
};

TEST_F(FunctionThreadingTest, OneManagerServesSeveralThreads)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    SharedPtr<Fn::FunctionDeclarationManager> shared(new (mAllocator)
                                                         Fn::FunctionDeclarationManager(BasicString<char>("shared")));
    const Fn::FunctionID common = shared->createFunctionDeclaration("Common", ids({int32ID(), int32ID()}));
    std::vector<std::vector<Fn::FunctionID>> created(kThreads);
    std::vector<int> found(kThreads, 0);
    std::vector<int> results(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Fn::FunctionRegistrar registrar(mAllocator);
            const auto signature = ids({int32ID(), int32ID()});
            const auto arguments = ids({uint32ID()});
            start.arrive_and_wait();
            for (int i = 0; i < kPerThread; ++i) {
                const BasicString<char> name =
                    BasicString<char>("T") + BasicString<char>(t) + BasicString<char>("_") + BasicString<char>(i);
                created[t].push_back(shared->createFunctionDeclaration(name, signature));
                if (shared->getFunctionID("Common", arguments) == common)
                    ++found[t];
            }
            const Fn::FunctionID own = registrar.registerFunction("Twice", &Target::twice);
            Fn::FunctionArgumentList list(ids({int32ID()}), mAllocator);
            int value = 21 + t;
            list.setValue(&value, 0);
            Target target;
            registrar.callFunction(&results[t], own, &target, list);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::set<unsigned int> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(found[t], kPerThread);
        EXPECT_EQ(results[t], 2 * (21 + t));
        for (const Fn::FunctionID id : created[t])
            all.insert(id.getValue());
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(shared->getFunctionCount(), 1u + kThreads * kPerThread);
}

// The names and classifier readers find their declaration under the lock while another thread
// grows the table (the thread-sanitizer run sees a reader that looks it up after unlocking).
TEST_F(FunctionThreadingTest, NameAndClassifierReadersFindTheirDeclarationUnderTheLock)
{
    SharedPtr<Fn::FunctionDeclarationManager> shared(new (mAllocator)
                                                         Fn::FunctionDeclarationManager(BasicString<char>("shared")));
    const Fn::FunctionID first =
        shared->createFunctionDeclaration("First", ids({int32ID()}), BasicString<char>("kind"), BasicString<char>("x"));
    std::atomic<bool> grown{false};
    std::latch start(2);
    std::thread grower([&] {
        const auto signature = ids({int32ID()});
        start.arrive_and_wait();
        for (int i = 0; i < 1000; ++i)
            shared->createFunctionDeclaration(BasicString<char>("F") + BasicString<char>(i), signature);
        grown = true;
    });
    // Only the references are taken: what they refer to moves when the table grows.
    const void* volatile names = nullptr;
    const void* volatile classifier = nullptr;
    start.arrive_and_wait();
    do {
        names = &shared->getSignatureNames(first);
        classifier = &shared->getClassifier(first);
    } while (!grown);
    grower.join();
    EXPECT_NE(names, nullptr);
    EXPECT_NE(classifier, nullptr);
    EXPECT_STREQ(shared->getClassifier(first).c_str(), "kind");
    EXPECT_EQ(shared->getSignatureNames(first).size(), 1u);
}

} // namespace
