/*
 * Translates type codes for the message reader and builder: from a code to a printable name for
 * reports, and from a reflection datatype to the code its values travel under. The second
 * direction goes through the installed datatype manager, comparing the given identifier with those
 * registered under a fixed list of names. Each name in that list stands for an element type and
 * for its container, whose code is derived rather than listed. A new type therefore needs an entry
 * in the list, its names in the switch, and cases in the reader's and the builder's switches.
 */
#include "common/network/message/streamids.h"

#include "common/debug/assert.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"

namespace ZELM::Common::Network::Message {

// Accepts values that are no enumerator, which matters because MessageReader passes in tag bytes
// taken straight from the stream. Those come back as "UNKNOWN Type " followed by the number.
BasicString<char> streamIDToString(const StreamIDs& id)
{
    // There is no default label, so a compiler with switch warnings enabled can point out an
    // enumerator that has no name here.
    switch (id) {
    case STREAM_TYPE_BOOL:
        return "STREAM_TYPE_BOOL";
    case STREAM_TYPE_INT08:
        return "STREAM_TYPE_INT08";
    case STREAM_TYPE_INT16:
        return "STREAM_TYPE_INT16";
    case STREAM_TYPE_INT32:
        return "STREAM_TYPE_INT32";
    case STREAM_TYPE_INT64:
        return "STREAM_TYPE_INT64";
    case STREAM_TYPE_UINT08:
        return "STREAM_TYPE_UINT08";
    case STREAM_TYPE_UINT16:
        return "STREAM_TYPE_UINT16";
    case STREAM_TYPE_UINT32:
        return "STREAM_TYPE_UINT32";
    case STREAM_TYPE_UINT64:
        return "STREAM_TYPE_UINT64";
    case STREAM_TYPE_FLOAT32:
        return "STREAM_TYPE_FLOAT32";
    case STREAM_TYPE_FLOAT64:
        return "STREAM_TYPE_FLOAT64";
    case STREAM_TYPE_BSTRING:
        return "STREAM_TYPE_BSTRING";
    case STREAM_TYPE_WSTRING:
        return "STREAM_TYPE_WSTRING";
    case STREAM_TYPE_VEC_2_FLOAT32:
        return "STREAM_TYPE_VEC_2_FLOAT32";
    case STREAM_TYPE_VEC_2_FLOAT64:
        return "STREAM_TYPE_VEC_2_FLOAT64";
    case STREAM_TYPE_VEC_2_INT32:
        return "STREAM_TYPE_VEC_2_INT32";
    case STREAM_TYPE_VEC_2_UINT32:
        return "STREAM_TYPE_VEC_2_UINT32";
    case STREAM_TYPE_VEC_3_FLOAT32:
        return "STREAM_TYPE_VEC_3_FLOAT32";
    case STREAM_TYPE_VEC_3_FLOAT64:
        return "STREAM_TYPE_VEC_3_FLOAT64";
    case STREAM_TYPE_VEC_3_INT32:
        return "STREAM_TYPE_VEC_3_INT32";
    case STREAM_TYPE_VEC_3_UINT32:
        return "STREAM_TYPE_VEC_3_UINT32";
    case STREAM_TYPE_ARRAY_BOOL:
        return "STREAM_TYPE_ARRAY_BOOL";
    case STREAM_TYPE_ARRAY_INT08:
        return "STREAM_TYPE_ARRAY_INT08";
    case STREAM_TYPE_ARRAY_INT16:
        return "STREAM_TYPE_ARRAY_INT16";
    case STREAM_TYPE_ARRAY_INT32:
        return "STREAM_TYPE_ARRAY_INT32";
    case STREAM_TYPE_ARRAY_INT64:
        return "STREAM_TYPE_ARRAY_INT64";
    case STREAM_TYPE_ARRAY_UINT08:
        return "STREAM_TYPE_ARRAY_UINT08";
    case STREAM_TYPE_ARRAY_UINT16:
        return "STREAM_TYPE_ARRAY_UINT16";
    case STREAM_TYPE_ARRAY_UINT32:
        return "STREAM_TYPE_ARRAY_UINT32";
    case STREAM_TYPE_ARRAY_UINT64:
        return "STREAM_TYPE_ARRAY_UINT64";
    case STREAM_TYPE_ARRAY_FLOAT32:
        return "STREAM_TYPE_ARRAY_FLOAT32";
    case STREAM_TYPE_ARRAY_FLOAT64:
        return "STREAM_TYPE_ARRAY_FLOAT64";
    case STREAM_TYPE_ARRAY_BSTRING:
        return "STREAM_TYPE_ARRAY_BSTRING";
    case STREAM_TYPE_ARRAY_WSTRING:
        return "STREAM_TYPE_ARRAY_WSTRING";
    case STREAM_TYPE_ARRAY_VEC_2_FLOAT32:
        return "STREAM_TYPE_ARRAY_VEC_2_FLOAT32";
    case STREAM_TYPE_ARRAY_VEC_2_FLOAT64:
        return "STREAM_TYPE_ARRAY_VEC_2_FLOAT64";
    case STREAM_TYPE_ARRAY_VEC_2_INT32:
        return "STREAM_TYPE_ARRAY_VEC_2_INT32";
    case STREAM_TYPE_ARRAY_VEC_2_UINT32:
        return "STREAM_TYPE_ARRAY_VEC_2_UINT32";
    case STREAM_TYPE_ARRAY_VEC_3_FLOAT32:
        return "STREAM_TYPE_ARRAY_VEC_3_FLOAT32";
    case STREAM_TYPE_ARRAY_VEC_3_FLOAT64:
        return "STREAM_TYPE_ARRAY_VEC_3_FLOAT64";
    case STREAM_TYPE_ARRAY_VEC_3_INT32:
        return "STREAM_TYPE_ARRAY_VEC_3_INT32";
    case STREAM_TYPE_ARRAY_VEC_3_UINT32:
        return "STREAM_TYPE_ARRAY_VEC_3_UINT32";
    }
    return BasicString<char>("UNKNOWN Type ") + BasicString<char>(static_cast<unsigned int>(id));
}

namespace {

// The built-in element datatypes by the names they are registered under, with their codes; each
// has its container datatype "Container[" name "]" with the array code.
struct BuiltIn
{
    // Must match the registered datatype name exactly, as it is used both alone and inside
    // "Container[...]".
    const char* name;
    // The code of the single element; the array code is made from it during the lookup.
    StreamIDs code;
};
// Holds an entry for each non-array code named in the switch above. The search returns at the
// first match, so the order affects only how many names are looked up.
constexpr BuiltIn BUILT_INS[] = {{"Boolean", STREAM_TYPE_BOOL},
                                 {"Integer08", STREAM_TYPE_INT08},
                                 {"Integer16", STREAM_TYPE_INT16},
                                 {"Integer32", STREAM_TYPE_INT32},
                                 {"Integer64", STREAM_TYPE_INT64},
                                 {"UnsignedInteger08", STREAM_TYPE_UINT08},
                                 {"UnsignedInteger16", STREAM_TYPE_UINT16},
                                 {"UnsignedInteger32", STREAM_TYPE_UINT32},
                                 {"UnsignedInteger64", STREAM_TYPE_UINT64},
                                 {"Float", STREAM_TYPE_FLOAT32},
                                 {"Double", STREAM_TYPE_FLOAT64},
                                 {"Vec2f", STREAM_TYPE_VEC_2_FLOAT32},
                                 {"Vec2d", STREAM_TYPE_VEC_2_FLOAT64},
                                 {"Vec2i32", STREAM_TYPE_VEC_2_INT32},
                                 {"Vec2u32", STREAM_TYPE_VEC_2_UINT32},
                                 {"Vec3f", STREAM_TYPE_VEC_3_FLOAT32},
                                 {"Vec3d", STREAM_TYPE_VEC_3_FLOAT64},
                                 {"Vec3i32", STREAM_TYPE_VEC_3_INT32},
                                 {"Vec3u32", STREAM_TYPE_VEC_3_UINT32},
                                 {"String", STREAM_TYPE_BSTRING},
                                 {"WString", STREAM_TYPE_WSTRING}};

} // namespace

// Sets out and returns true for a built-in element or container type. Otherwise it reports,
// returns false and leaves out as it was, so callers must test the result before using the code.
bool getStreamIDFromDatatypeID(StreamIDs& out, Reflection::Datatype::DatatypeID id)
{
    const SharedPtr<Reflection::Datatype::DatatypeManager>& manager =
        Reflection::ReflectionInterface::getDatatypeManager();
    // Without a manager there is nothing to look the name up in, so the report's brackets stay
    // empty.
    if (!manager) {
        Z_REPORT("data type not supported yet: ()");
        return false;
    }
    // The identifiers the built-ins hold in the installed manager, found by their registered
    // names: that needs no slot of this module to be filled.
    // An identifier outside the list matches no name, and a name not registered gives such an
    // identifier, so only identifiers inside the list are compared.
    if (id.getValue() < manager->getDatatypeCount()) {
        // Every entry can cost two lookups by name, one for the element and one for its container,
        // so a datatype outside the list is the slowest case.
        for (const BuiltIn& builtIn : BUILT_INS) {
            const BasicString<char> name(builtIn.name);
            if (manager->getDatatypeID(name) == id) {
                out = builtIn.code;
                return true;
            }
            // For the entry "Float" this asks for "Container[Float]".
            if (manager->getDatatypeID(BasicString<char>("Container[") + name + BasicString<char>("]")) == id) {
                // Relies on every array code being its element code with bit 0x80 set: an element
                // code of 0x05 would give 0x85. The result still fits the single tag byte if the
                // element code does.
                out = static_cast<StreamIDs>(builtIn.code | 0x80u);
                return true;
            }
        }
    }
    // Reached by identifiers beyond the manager's list as well as by registered datatypes that are
    // not built in.
    Z_REPORT("data type not supported yet: (", manager->getDatatypeName(id), ")");
    return false;
}

} // namespace ZELM::Common::Network::Message
