/*
 * Holds a list of points read from one field, kept on the node's own allocator.
 */
#include "common/parser/vrml2/coordinateprop.h"

namespace ZELM::Common::Parser::VRML2 {

CoordinateProp::CoordinateProp() : GeometricProperty(GEOMETRICPROPERTY_COORDINATE), mPoint(nodeAllocatorOf(*this)) {}

// The points are copied as a range so that the new list can be given this node's allocator instead
// of depending on the source's.
CoordinateProp::CoordinateProp(const CoordinateProp& other)
    : GeometricProperty(other), mPoint(other.mPoint.begin(), other.mPoint.end(), nodeAllocatorOf(*this))
{
}

CoordinateProp::~CoordinateProp() = default;

void CoordinateProp::parse(ParseInterface& in)
{
    FieldTable fields(nodeAllocatorOf(*this));
    addField(fields, "point", &mPoint, FIELDTYPE_MFVEC3F);
    in.readFields(fields);
}

GeometricProperty* CoordinateProp::clone(const SharedPtr<Memory::Allocator>& allocator) const
{
    return new (allocator) CoordinateProp(*this);
}

} // namespace ZELM::Common::Parser::VRML2
