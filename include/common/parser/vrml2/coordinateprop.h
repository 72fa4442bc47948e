// The Coordinate node (geometric property 1): the points an IndexedFaceSet indexes.
#pragma once

#include "common/container/vector.h"
#include "common/math/vec3.h"
#include "common/parser/vrml2/nodeparsable.h"
#include "common/parser/vrml2/parseinterface.h"
#include "common/string.h"

namespace ZELM::Common::Parser::VRML2 {

// Acts as a prototype that NodeParser clones by type name; the clone reads its own body through
// parse and carries the points for a face set's mCoord.
class ZELM_COMMON_API CoordinateProp : public GeometricProperty
{
public:
    CoordinateProp();
    CoordinateProp(const CoordinateProp& other);
    ~CoordinateProp() override;

    void parse(ParseInterface& in) override;
    GeometricProperty* clone(const SharedPtr<Memory::Allocator>& allocator) const override;
    // NodeParser registers the prototype under this string and compares bytes, so case matters.
    const char* getName() const override { return "Coordinate"; }

    // Indices in mCoordIndex refer to positions here, so reordering entries would change the
    // polygons.
    Container::Vector<Math::Vec3<float>> mPoint;
};

} // namespace ZELM::Common::Parser::VRML2
