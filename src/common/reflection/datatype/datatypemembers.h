// The member functions of the built-in datatypes, registered on each datatype's own registrar
// so that their identifiers count from 0 per datatype in registration order.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "common/reflection/datatype/datatypes.h"

namespace ZELM::Common::Reflection::Datatype::DatatypeMembers {

// A member that could not be registered fails the built-in registration: the out-of-memory
// exception, or an invalid-state one without an installed datatype manager.
void requireMember(Function::FunctionID id);

// "GetComponent", "SetComponent", "GetLength", "GetDistance" (0 to 3), on a registered datatype.
template <typename V> void registerVectorMembers(NFDatatype<V>* datatype)
{
    Function::FunctionRegistrar& registrar = datatype->getFunctionRegistrar();
    requireMember(registrar.registerFunction("GetComponent", &V::getComponent));
    requireMember(registrar.registerFunction("SetComponent", &V::setComponent));
    requireMember(registrar.registerFunction("GetLength", &V::getLength));
    requireMember(registrar.registerFunction("GetDistance", &V::getDistance));
}

// "GetLength" (0), on a registered datatype.
template <typename S> void registerStringMembers(NFDatatype<S>* datatype)
{
    requireMember(datatype->getFunctionRegistrar().registerFunction("GetLength", &S::getLength));
}

// The 21 container datatypes in identifier order; a refused one has already failed the
// registration, so none is null.
using ContainerTable = std::tuple<
    NFDatatype<Container::Vector<bool>>*, NFDatatype<Container::Vector<char>>*, NFDatatype<Container::Vector<short>>*,
    NFDatatype<Container::Vector<int>>*, NFDatatype<Container::Vector<long long>>*,
    NFDatatype<Container::Vector<unsigned char>>*, NFDatatype<Container::Vector<unsigned short>>*,
    NFDatatype<Container::Vector<unsigned int>>*, NFDatatype<Container::Vector<unsigned long long>>*,
    NFDatatype<Container::Vector<float>>*, NFDatatype<Container::Vector<double>>*,
    NFDatatype<Container::Vector<Math::Vec2<float>>>*, NFDatatype<Container::Vector<Math::Vec2<double>>>*,
    NFDatatype<Container::Vector<Math::Vec2<int>>>*, NFDatatype<Container::Vector<Math::Vec2<unsigned int>>>*,
    NFDatatype<Container::Vector<Math::Vec3<float>>>*, NFDatatype<Container::Vector<Math::Vec3<double>>>*,
    NFDatatype<Container::Vector<Math::Vec3<int>>>*, NFDatatype<Container::Vector<Math::Vec3<unsigned int>>>*,
    NFDatatype<Container::Vector<BasicString<char>>>*, NFDatatype<Container::Vector<BasicString<wchar_t>>>*>;

// Calls registerOne with every container datatype, in identifier order.
// The members are registered grouped by function: "Clear" on all 21, then "PushBack" on all 21,
// then "Size", "GetElement", "SetElement", "RemoveElement", so every container numbers them 0 to 5.
template <typename F> void forEachContainer(const ContainerTable& containers, F registerOne)
{
    std::apply([&registerOne](auto*... datatype) { (registerOne(*datatype), ...); }, containers);
}

// The container type a container datatype holds.
template <typename D> using ContainerOf = std::remove_cvref_t<decltype(std::declval<D&>().getDefaultValue())>;

} // namespace ZELM::Common::Reflection::Datatype::DatatypeMembers
