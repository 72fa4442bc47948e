// The reflection part of the host-memory workload: the host's own datatypes registered, parsed
// and added, and values parsed from text by the built-in conversions.
#include <type_traits>

#include "common/library.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/datatype/stringconversionfunctions.h"
#include "common/reflection/reflectioninterface.h"
#include "memory/hostmemory.h"

using namespace ZELM::Common;

namespace ZelmTest::HostMemory {

namespace {

// Value types of the host's, registered through the manager (the built-in table has neither):
// a basic one and one with its operators.
enum HostLevel : int
{
    HOSTLEVEL_LOW = 0
};

struct HostPoint
{
    int mX = 0;
    int mY = 0;
};

HostPoint addPoints(const HostPoint& left, const HostPoint& right)
{
    return {left.mX + right.mX, left.mY + right.mY};
}

// Returns a block from the given allocator that the caller must destroy and free, or null when the
// text is no number or memory runs out. The enum is based on int, so numbers without an
// enumerator, such as -42, are valid values too.
HostLevel* parseLevel(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    int* number = Reflection::Datatype::stringToInt32(text, allocator);
    if (!number)
        return nullptr;
    // The number is copied out before its block goes back to the allocator.
    const int value = *number;
    allocator->free(number);
    void* block = allocator->alloc(sizeof(HostLevel));
    return block ? new (block) HostLevel(static_cast<HostLevel>(value)) : nullptr;
}

// The lengths of the two words of the text.
HostPoint* parsePoint(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    Container::Vector<BasicString<char>> pieces(allocator);
    Reflection::Datatype::tokenize(text, pieces, ' ');
    void* block = allocator->alloc(sizeof(HostPoint));
    if (!block)
        return nullptr;
    auto* point = new (block) HostPoint;
    // "ab cde" gives (2, 3). With any other number of words the point stays (0, 0); only a failed
    // allocation returns null.
    if (pieces.size() == 2) {
        point->mX = static_cast<int>(pieces[0].getLength());
        point->mY = static_cast<int>(pieces[1].getLength());
    }
    return point;
}

} // namespace

// Collects every check in ok instead of stopping at the first failure, so the clean-up at the end
// runs even when a check fails.
void workReflection(Outcome& outcome)
{
    namespace Reflect = Reflection::Datatype;
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    SharedPtr<Reflect::DatatypeManager> manager(new (temp) Reflect::DatatypeManager());
    Reflection::ReflectionInterface::init(manager);
    // Taken from the interface rather than from manager, so the work below also shows that init
    // installed it. The raw pointer is valid as long as manager holds its reference.
    Reflect::DatatypeManager* installed = Reflection::ReflectionInterface::getDatatypeManager().get();
    Reflect::Datatype<HostLevel>* level =
        installed->registerDatatype<HostLevel>("HostLevel", HOSTLEVEL_LOW, &parseLevel);
    Reflect::NFOperators<HostPoint> operators;
    operators.mAddition = &addPoints;
    Reflect::NFDatatype<HostPoint>* point =
        installed->registerNFDatatype<HostPoint>("HostPoint", HostPoint(), &parsePoint, operators);
    BasicString<char> levelTypeName(temp);
    Reflect::getRunTimeTypeName(typeid(HostLevel), levelTypeName);
    // The null checks come first, so a failed registration skips the lookups. Identifier and name
    // must agree whether the datatype is found by its name or by its C++ type.
    bool ok = level && point &&
              installed->getDatatypeID(BasicString<char>("HostPoint")) == GET_DATATYPE_ID(HostPoint) &&
              installed->getDatatypeName(GET_DATATYPE_ID(HostLevel)) == "HostLevel" &&
              installed->checkExistance(BasicString<char>("HostLevel"), levelTypeName);

    void* parsed = level ? level->parseValue(BasicString<char>("-42"), temp) : nullptr;
    ok = ok && parsed && *static_cast<HostLevel*>(parsed) == -42;
    if (parsed)
        level->destroyValue(parsed, temp);
    void* left = point ? point->parseValue(BasicString<char>("ab cde"), temp) : nullptr;
    void* sum = point ? point->createValue() : nullptr;
    if (left && sum) {
        // left serves as both operands: (2, 3) + (2, 3) = (4, 6).
        point->callAddition(sum, left, left);
        ok = ok && static_cast<HostPoint*>(sum)->mX == 4 && static_cast<HostPoint*>(sum)->mY == 6;
    }
    // Each value goes back the way it came: left was parsed with temp and is destroyed with temp,
    // sum was created without an allocator and is destroyed without one.
    if (left)
        point->destroyValue(left, temp);
    if (sum)
        point->destroyValue(sum);

    const BasicString<char> texts[] = {"{1;2;3}", "(1.5,2.5,3.5)", "{\"one\";\"two\"}", "17", "true"};
    Container::Vector<int>* numbers = Reflect::stringToVectorInt32(texts[0], temp);
    Math::Vec3<float>* vector = Reflect::stringToVec3f(texts[1], temp);
    Container::Vector<BasicString<char>>* strings = Reflect::stringToVectorString(texts[2], temp);
    BasicString<wchar_t>* wide = Reflect::stringToWString(texts[3], temp);
    double* real = Reflect::stringToFloat64(texts[3], temp);
    bool* truth = Reflect::stringToBool(texts[4], temp);
    // Semicolons separate the elements and spaces the components, so this text holds two pairs.
    Container::Vector<Math::Vec2<float>>* pairs = Reflect::stringToVectorVec2f(BasicString<char>("{1 2;3 4}"), temp);
    ok = ok && numbers->size() == 3 && (*numbers)[2] == 3 && vector->mZ == 3.5f && strings->size() == 2 &&
         (*strings)[1] == "two" && wide->getLength() == 2 && *real == 17.0 && *truth && pairs->size() == 2;
    // The destructor runs first, so that strings and containers give up their own memory before
    // their block is freed. For double and bool it does nothing.
    auto release = [&](auto* value) {
        using T = std::remove_pointer_t<decltype(value)>;
        value->~T();
        temp->free(value);
    };
    release(numbers);
    release(vector);
    release(strings);
    release(wide);
    release(real);
    release(truth);
    release(pairs);

    // Closing drops the interface's hold on the manager, and the reset drops the local one. The
    // outcome is good only if no manager is installed afterwards.
    Reflection::ReflectionInterface::close();
    manager.reset();
    outcome.reflection = ok && !Reflection::ReflectionInterface::getDatatypeManager();
}

} // namespace ZelmTest::HostMemory
