/*
 * Checks how variables of host objects are typed, identified, read out and written back as byte
 * streams. The fixture builds a group and an object type. Tests then register variable types,
 * attach the type, create instances, bind host variables by address and attach those instances
 * before any transfer. Reads and writes go through two fixture helpers that turn a variable into
 * bytes and bytes into a status code. Misuse is observed through a shared assert recorder, which
 * is told of an expected report before the call that causes it, or is searched and cleared
 * afterwards.
 */
#include <tuple>

#include "common/debugger/variabletype.h"
#include "modelfixture.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;
using Network::Message::StreamIDs;
using ZelmTest::AssertRecorder;
using ZelmTest::Bytes;
using ZelmTest::reportText;

namespace {

// Source names without extension, matched against the file named in a recorded report, so moving
// one of those sources means changing its path here.
const char* const VARIABLETYPE = "common/debugger/variabletype";
const char* const VARIABLEINSTANCE = "common/debugger/variableinstance";
const char* const OBJECTINSTANCE = "common/debugger/objectinstance";

// A raw byte stream around a tagged value, as a write request carries it.
Bytes raw(const Bytes& inner)
{
    // 0x85 is 128 + 5, the array form of stream code 5 (unsigned char). A four-byte big-endian
    // byte count follows, so raw({0x03, 0, 0}) becomes 85 00 00 00 03 03 00 00, and an empty value
    // still gets a header with count 0.
    Bytes bytes{0x85};
    ZelmTest::appendBigEndian(bytes, inner.size(), 4);
    bytes.insert(bytes.end(), inner.begin(), inner.end());
    return bytes;
}

class VariableTest : public ZelmTest::ModelTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs before mModule is used to create the group.
        ModelTest::SetUp();
        mGroup = mModule->createObjectGroup("agents");
        mType = mGroup->createObjectType("soldier");
    }
    ObjectInstance* instance(const char* name)
    {
        ObjectInstance* created = mType->createObjectInstance(name);
        return created;
    }
    std::uint32_t idOf(const char* name)
    {
        // Starts from the invalid id. A failed lookup marks the test as failed but does not stop
        // it, so the caller still gets a value back.
        std::uint32_t id = INVALID_VARIABLE_TYPE_ID;
        EXPECT_TRUE(mType->getVarID(id, name));
        return id;
    }
    Bytes valueOf(ObjectInstance* object, std::uint32_t id)
    {
        // Each read builds into a fresh stream, so the returned bytes belong to this one variable
        // and can be compared whole.
        std::unique_ptr<Memory::MemoryStream> stream(ZelmTest::newStream());
        Network::Message::MessageBuilder builder(stream.get(), true);
        EXPECT_TRUE(object->getVariableData(builder, id));
        return contents(*stream);
    }
    // Passes the bytes on unchanged, so a test can send malformed requests. The status comes
    // straight from setVariableData: the tests below see 0 for a processed request, 1 for an
    // unknown id and 2 for a refused write.
    std::uint8_t write(ObjectInstance* object, std::uint32_t id, const Bytes& bytes)
    {
        std::unique_ptr<Memory::MemoryStream> stream(ZelmTest::newStream());
        fill(*stream, bytes);
        Network::Message::MessageReader reader(stream.get(), true);
        return object->setVariableData(id, &reader);
    }

    // Plain pointers to what the module and group created; the fixture never deletes them.
    ObjectGroup* mGroup = nullptr;
    ObjectType* mType = nullptr;
};

TEST_F(VariableTest, FactoryCoversExactlyTheStreamTypes)
{
    for (std::uint32_t code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        // Four ranges of 13, 8, 13 and 8 codes give the 42 supported ones. The upper two are the
        // lower two shifted by 128, the array forms.
        const bool supported =
            code <= 12 || (code >= 16 && code <= 23) || (code >= 128 && code <= 140) || (code >= 144 && code <= 151);
        if (!supported)
            AssertRecorder::instance().expect(
                reportText("variable type not supported yet: (" + std::to_string(code) + ")"), VARIABLETYPE);
        // Runs for unsupported codes too, where the result must be null and the report expected
        // above must appear. A non-null result is owned by the caller, hence the delete below.
        VariableType* type =
            VariableType::create(static_cast<StreamIDs>(code), "v", false, Interface::getGlobalAllocator());
        EXPECT_EQ(type != nullptr, supported);
        if (type) {
            EXPECT_EQ(static_cast<std::uint32_t>(type->getVarType()), code);
            delete type;
        }
    }
}

TEST_F(VariableTest, IdentifierIsSetOnce)
{
    std::unique_ptr<VariableType> type(
        VariableType::create(Network::Message::STREAM_TYPE_INT32, "v", true, Interface::getGlobalAllocator()));
    AssertRecorder::instance().expect(reportText("Tried to set VariableTypeID with INVALID_VARIABLE_TYPE_ID"),
                                      VARIABLETYPE);
    // The invalid id is reported and does not count as the one allowed assignment: 4 is still
    // accepted afterwards, while 5 is reported and leaves the id at 4.
    type->setVariableTypeID(INVALID_VARIABLE_TYPE_ID);
    type->setVariableTypeID(4);
    AssertRecorder::instance().expect(reportText("Tried to set VariableTypeID for second time"), VARIABLETYPE);
    type->setVariableTypeID(5);
    EXPECT_EQ(type->getID(), 4u);
    EXPECT_TRUE(type->isReadOnly());
}

TEST_F(VariableTest, ValueTravelsAsOneTaggedValueInARawStream)
{
    // 258 is 0x0102, so its two low bytes differ and a wrong byte order would show.
    unsigned int hits = 258;
    ASSERT_TRUE(mType->registerVariableType(Network::Message::STREAM_TYPE_UINT32, "hits", false));
    mType->attach();
    ObjectInstance* object = instance("a");
    ASSERT_TRUE(object->registerVariable("hits", &hits));
    object->attach();
    // Wrapper tag 0x85, length 5, then the value's own tag 0x07 and 258 as four big-endian bytes.
    EXPECT_EQ(valueOf(object, idOf("hits")), (Bytes{0x85, 0, 0, 0, 5, 0x07, 0, 0, 1, 2}));
}

// Every one of the 42 stream types: what one instance reads out, another takes in whole.
template <typename... T> struct AllTypes
{
    // Expands to one vector per listed type, all sharing the given allocator. The tuple of singles
    // is value-initialized, so its numbers start at zero and its bool at false.
    explicit AllTypes(const SharedPtr<Memory::Allocator>& allocator) : mArrays(Container::Vector<T>(allocator)...) {}
    std::tuple<T...> mSingles;
    std::tuple<Container::Vector<T>...> mArrays;
};
using Values = AllTypes<bool, char, short, int, long long, unsigned char, unsigned short, unsigned int,
                        unsigned long long, float, double, BasicString<char>, BasicString<wchar_t>, Math::Vec2<float>,
                        Math::Vec2<double>, Math::Vec2<int>, Math::Vec2<unsigned int>, Math::Vec3<float>,
                        Math::Vec3<double>, Math::Vec3<int>, Math::Vec3<unsigned int>>;
// Runs parallel to the type list of Values and must keep its order: index 13 is Math::Vec2<float>
// with code 16, and its vector has code 144.
constexpr unsigned CODES[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18, 19, 20, 21, 22, 23};

// Picks a value by type. Numbers are seed * 37 + 1, cut to the width of the type, so seed 3 gives
// 112. Bool is true to differ from the target's initial false. The wide string ignores the seed
// and mixes characters needing one to four bytes in UTF-8. Vec3 is recognised by its
// three-argument constructor, which leaves Vec2 for the last branch.
template <typename T> T sample(int seed)
{
    if constexpr (std::is_same_v<T, bool>)
        return true;
    else if constexpr (std::is_arithmetic_v<T>)
        return static_cast<T>(seed * 37 + 1);
    else if constexpr (std::is_same_v<T, BasicString<char>>)
        return BasicString<char>(("text" + std::to_string(seed)).c_str());
    else if constexpr (std::is_same_v<T, BasicString<wchar_t>>)
        return BasicString<wchar_t>(L"w\u00fc\u20ac\U0001F600");
    else if constexpr (requires { T(0, 0, 0); })
        return T(seed, seed + 1, seed + 2);
    else
        return T(seed, seed + 1);
}

TEST_F(VariableTest, EveryStreamTypeRoundTrips)
{
    Values source(Interface::getGlobalAllocator());
    Values target(Interface::getGlobalAllocator());
    // Calls visit with a code and the matching source and target members, first for the 21
    // singles, then for the 21 vectors. The visitor is a generic lambda because the member type
    // changes with each call.
    auto forEach = [&](auto&& visit) {
        [&]<std::size_t... I>(std::index_sequence<I...>)
        {
            (visit(CODES[I], std::get<I>(source.mSingles), std::get<I>(target.mSingles)), ...);
            (visit(CODES[I] + 128, std::get<I>(source.mArrays), std::get<I>(target.mArrays)), ...);
        }
        (std::make_index_sequence<21>());
    };
    forEach([&](unsigned code, auto&, auto&) {
        ASSERT_TRUE(
            mType->registerVariableType(static_cast<StreamIDs>(code), ("v" + std::to_string(code)).c_str(), false));
    });
    mType->attach();
    ObjectInstance* from = instance("from");
    ObjectInstance* to = instance("to");
    // Strings and arrays own memory, and writes to such values are refused unless the instance
    // allows them. Only the receiving instance needs this.
    to->setAllocatingWritesAllowed(true);
    forEach([&](unsigned code, auto& in, auto& out) {
        using T = std::remove_reference_t<decltype(in)>;
        // Members that accept push_back of their own element are filled with two samples, others
        // get one assigned. The int vector, code 131, receives 4848 and 4885.
        if constexpr (requires { in.push_back(in[0]); }) {
            using E = typename T::value_type;
            in.push_back(sample<E>(static_cast<int>(code)));
            in.push_back(sample<E>(static_cast<int>(code) + 1));
        } else {
            in = sample<T>(static_cast<int>(code));
        }
        const std::string name = "v" + std::to_string(code);
        ASSERT_TRUE(from->registerVariable(name.c_str(), &in));
        ASSERT_TRUE(to->registerVariable(name.c_str(), &out));
    });
    from->attach();
    to->attach();
    forEach([&](unsigned code, auto& in, auto& out) {
        SCOPED_TRACE(code);
        const std::uint32_t id = idOf(("v" + std::to_string(code)).c_str());
        const Bytes value = valueOf(from, id);
        // Guards the index below: bytes 0 to 4 are the wrapper tag and length, so byte 5 is the
        // value's own type tag.
        ASSERT_GT(value.size(), 5u);
        EXPECT_EQ(value[5], code);
        EXPECT_EQ(write(to, id, value), 0);
        EXPECT_TRUE(in == out);
        // Reading the target back must give identical bytes, which checks the encoding as well as
        // the equality of the values.
        EXPECT_EQ(valueOf(to, id), value);
    });
}

TEST_F(VariableTest, WritesAreCheckedAndWhole)
{
    int count = 1;
    int fixed = 9;
    Container::Vector<float> samples(Interface::getGlobalAllocator());
    samples.push_back(2.5f);
    mType->registerVariableType(Network::Message::STREAM_TYPE_INT32, "count", false);
    mType->registerVariableType(Network::Message::STREAM_TYPE_INT32, "fixed", true);
    mType->registerVariableType(Network::Message::STREAM_TYPE_ARRAY_FLOAT32, "samples", false);
    mType->attach();
    ObjectInstance* object = instance("a");
    object->registerVariable("count", &count);
    object->registerVariable("fixed", &fixed);
    object->registerVariable("samples", &samples);
    object->attach();

    EXPECT_EQ(write(object, idOf("count"), raw({0x03, 0, 0, 0, 5})), 0);
    EXPECT_EQ(count, 5);

    // Message and condition are compared as exact text, so rewording either in the reporting code
    // breaks the cases below.
    const std::string unreadable = "The replied message doesn't contain the reply variable";
    const std::string readCondition = "msgReaderVariable.readForceUseType(mVariablePtr, getVarType(), true)";
    struct Case
    {
        const char* mLabel;
        Bytes mRequest;
        std::string mReaderReport;
        bool mRawMissing;
    };
    // Each request spoils one thing for an INT32 variable: a UINT32 tag with a payload of the
    // right size, two payload bytes instead of four, a wrapper with nothing inside, and a tagged
    // value without its wrapper.
    const Case cases[] = {
        {"wrong tag", raw({0x07, 0, 0, 0, 6}),
         "MessageReader verification found wrong type: expected(STREAM_TYPE_INT32) found(STREAM_TYPE_UINT32)", false},
        {"short payload", raw({0x03, 0, 0}), "", false},
        {"empty value", raw({}), "", false},
        {"no raw stream", {0x07, 0, 0, 0, 1}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mLabel);
        AssertRecorder::instance().clear();
        // An unreadable value still returns 0. The failure shows only in the report and in count
        // keeping its earlier 5.
        EXPECT_EQ(write(object, idOf("count"), c.mRequest), 0);
        EXPECT_EQ(count, 5);
        bool sawVariableReport = false;
        // One matching report is enough; others recorded during the same write are tolerated.
        for (const auto& report : AssertRecorder::instance().reports())
            sawVariableReport |=
                report.file == VARIABLEINSTANCE && report.text == reportText(unreadable, readCondition);
        EXPECT_TRUE(sawVariableReport);
        AssertRecorder::instance().clear();
    }

    AssertRecorder::instance().expect(reportText("Tried to write variable (name: fixed) that has no write access"),
                                      VARIABLEINSTANCE);
    EXPECT_EQ(write(object, idOf("fixed"), raw({0x03, 0, 0, 0, 1})), 2);
    EXPECT_EQ(fixed, 9);
    // No registered variable has id 999, and an unknown id gives 1, distinct from the 2 of a
    // refused write.
    EXPECT_EQ(write(object, 999, raw({0x03, 0, 0, 0, 1})), 1);

    // An array write reallocates host memory: refused until the host allows it for the instance.
    const Bytes oneFloat = raw({0x89, 0, 0, 0, 1, 0x40, 0x80, 0, 0});
    // The request is well formed: 0x89 is 128 + 9, a float array, with count 1 and 0x40800000,
    // which is 4.0f. The refusal therefore depends on the instance's setting and not on the bytes.
    AssertRecorder::instance().expect(
        reportText("Tried to write variable (name: samples) within object (a) whose value owns memory, but the host "
                   "does not allow such writes while the object runs"),
        OBJECTINSTANCE);
    EXPECT_EQ(write(object, idOf("samples"), oneFloat), 2);
    object->setAllocatingWritesAllowed(true);
    EXPECT_EQ(write(object, idOf("samples"), oneFloat), 0);
    // The written array replaces the old content instead of being appended: 2.5 is gone and the
    // size stays 1.
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0], 4.0f);

    // A count far beyond the bytes sent is refused before anything is allocated.
    AssertRecorder::instance().clear();
    // The header announces 4294967295 floats but a single byte follows. As with the other
    // unreadable values the status is 0, so the unchanged size and a non-empty recorder are what
    // reveal the rejection.
    EXPECT_EQ(write(object, idOf("samples"), raw({0x89, 0xFF, 0xFF, 0xFF, 0xFF, 0x40})), 0);
    EXPECT_EQ(samples.size(), 1u);
    EXPECT_FALSE(AssertRecorder::instance().reports().empty());
    AssertRecorder::instance().clear();
}

} // namespace
