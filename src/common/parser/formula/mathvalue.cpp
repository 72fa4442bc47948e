// The defaults of the node interface and the node type identifiers.
#include "common/parser/formula/mathvalue.h"

#include "common/reflection/datatype/datatypes.h"

#include <map>
#include <mutex>
#include <string>

namespace ZELM::Common::Parser::Formula {

MathValue::~MathValue() = default;

bool MathValue::isConstant() const
{
    return true;
}

Expression::Operation MathValue::getOperationType() const
{
    return Expression::OPERATION_NONE;
}

FunctionType MathValue::getFunctionType() const
{
    return FUNCTIONTYPE_NONE;
}

void MathValue::getContainingVariables(Container::Vector<unsigned int>&) const {}

MathValue* MathValue::merge()
{
    return nullptr;
}

bool MathValue::isReferenceValue() const
{
    return false;
}

void MathValue::replaceVariableAccessID(unsigned int, unsigned int) {}

DatatypeID MathValue::getLeftDatatypeID() const
{
    return DatatypeID();
}

DatatypeID MathValue::getRightDatatypeID() const
{
    return DatatypeID();
}

void* MathValue::getValueReference(VariableAccessor*)
{
    return nullptr;
}

DatatypeID libraryDatatypeID(const bool*)
{
    return GET_DATATYPE_ID(bool);
}
DatatypeID libraryDatatypeID(const unsigned int*)
{
    return GET_DATATYPE_ID(unsigned int);
}
DatatypeID libraryDatatypeID(const int*)
{
    return GET_DATATYPE_ID(int);
}
DatatypeID libraryDatatypeID(const long long*)
{
    return GET_DATATYPE_ID(long long);
}
DatatypeID libraryDatatypeID(const float*)
{
    return GET_DATATYPE_ID(float);
}
DatatypeID libraryDatatypeID(const BasicString<char>*)
{
    return GET_DATATYPE_ID(BasicString<char>);
}

VariableResolver::~VariableResolver() = default;

bool VariableResolver::isReadOnly() const
{
    return false;
}

VariableAccessor::~VariableAccessor() = default;

namespace {

std::atomic<unsigned int> gNextTypeID{0};

// Classes are keyed by their run-time type name, which every module spells the same, so a
// node built in the host and one built in the library agree on their class's identifier.
struct ClassIDs
{
    std::mutex mutex;
    std::map<std::string, unsigned int> ids;
};

ClassIDs& classIDs()
{
    static ClassIDs* table = new ClassIDs; // never destroyed: nodes may outlive static destruction
    return *table;
}

} // namespace

unsigned int MathValueTypeIDHolder::getNewID()
{
    return gNextTypeID.fetch_add(1, std::memory_order_relaxed);
}

unsigned int MathValueTypeIDHolder::getClassID(const char* typeName)
{
    ClassIDs& table = classIDs();
    std::lock_guard<std::mutex> hold(table.mutex);
    auto found = table.ids.find(typeName);
    if (found != table.ids.end())
        return found->second;
    const unsigned int id = getNewID();
    table.ids.emplace(typeName, id);
    return id;
}

} // namespace ZELM::Common::Parser::Formula
