// The reading context the VRML 2.0 parser hands to every node: tokens, typed field values, the
// multi-value lists and the field table through which a node declares its fields.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/container/lookup.h"
#include "common/container/vector.h"
#include "common/export.h"
#include "common/math/vec3.h"
#include "common/string.h"

// Names and numbers are collected in buffers of this many bytes, the terminating zero included;
// a longer one is a parse error.
#define Z_VRML2_TOKEN_BUFFER 1024u

namespace ZELM::Common::Parser::VRML2 {

class Parser;
class SceneNode;
class GeometryNode;
class GeometricProperty;

// Field type codes: how readFields reads a value and what lies at a field's address.
enum FieldType : std::uint32_t
{
    FIELDTYPE_SFBOOL = 1,              // bool
    FIELDTYPE_SFVEC3F = 2,             // Math::Vec3<float>
    FIELDTYPE_MFVEC3F = 3,             // Container::Vector<Math::Vec3<float>>, appended
    FIELDTYPE_VEC3F = 6,               // as FIELDTYPE_SFVEC3F
    FIELDTYPE_MVEC3F = 7,              // as FIELDTYPE_MFVEC3F
    FIELDTYPE_SFROTATION = 8,          // Rotation
    FIELDTYPE_QUATERNION = 10,         // four floats
    FIELDTYPE_SFINT32 = 12,            // int
    FIELDTYPE_MFINT32 = 13,            // Container::Vector<int>, appended
    FIELDTYPE_SFFLOAT = 14,            // float
    FIELDTYPE_SFSTRING = 15,           // BasicString<char>
    FIELDTYPE_MFSTRING = 16,           // Container::Vector<BasicString<char>>, appended
    FIELDTYPE_SFSCENENODE = 17,        // SceneNode*, null for a skipped node
    FIELDTYPE_MFSCENENODE = 18,        // Container::Vector<SceneNode*>, appended, nulls left out
    FIELDTYPE_SFGEOMETRYNODE = 19,     // GeometryNode*
    FIELDTYPE_MFGEOMETRYNODE = 20,     // Container::Vector<GeometryNode*>, appended, nulls left out
    FIELDTYPE_SFGEOMETRICPROPERTY = 21 // GeometricProperty*
};

// An axis and an angle in radians.
struct Rotation
{
    Math::Vec3<float> axis;
    float angle;
};

// One field of a node while it reads itself.
struct MemberDescription
{
    void* address;
    std::uint32_t typeID;
    bool parsed;
};

// Orders zero-terminated names byte by byte, as strcmp does.
struct CStringLess
{
    bool operator()(const char* left, const char* right) const { return std::strcmp(left, right) < 0; }
};

// Field name (a string with static lifetime) to its description.
using FieldTable = Container::LookUp<const char*, MemberDescription, CStringLess>;

// Enters the field name with its address and type code, not yet parsed.
inline void addField(FieldTable& fields, const char* name, void* address, std::uint32_t typeID)
{
    fields.insert(name, MemberDescription{address, typeID, false});
}

// Every reader first skips white space (", \n\r\t" and comments) and leaves the read position
// just after what it consumed. Input errors are VRML2ParserExceptions at the parser's position.
class ZELM_COMMON_API ParseInterface
{
public:
    explicit ParseInterface(Parser* parser);

    ParseInterface(const ParseInterface&) = delete;
    ParseInterface& operator=(const ParseInterface&) = delete;

    // True when at least one white-space character was skipped.
    bool skipWhitespace();
    // Consumes the keyword when the input continues with it; otherwise consumes nothing. What
    // follows is not looked at ("DEFAULT" matches "DEF").
    bool matchKeyword(const char* keyword);
    // Consumes the next non-blank character when it is c.
    bool expectChar(char c);
    // The next name, valid until the next readName.
    const char* readName();
    // The longest prefix of the collected characters "0123456789.-e" that forms a number, read
    // in the C locale; out keeps its value when there is none. A value beyond the float range
    // gives infinity, one below it zero, both with its sign.
    void readFloat(float& out);
    // The same over "0123456789-"; a value beyond 32 bits is clamped to the nearest limit.
    void readInt32(int& out);
    // "TRUE" or "FALSE", upper case only.
    void readBool(bool& out);
    // A double-quoted string; a backslash takes the next character literally.
    void readString(BasicString<char>& out);
    // A node body: "{", then field names each followed by its value, then "}".
    void readFields(FieldTable& fields);

    [[noreturn]] void throwParseError(const char* message);
    [[noreturn]] void throwParseError(const BasicString<char>& message);

    // Enters name (a key copy that a node registry owns) in the parser's set of DEF names.
    void registerDEFName(const char* name);
    // Reads the file named by url, relative to the directory of the file being read, with a new
    // Parser and appends its root to children. Any failure is thrown as an Exceptions::Exception*
    // (a VRML2ParserException "Cannot open file ..." holding the cause as inner exception).
    void loadInline(Container::Vector<SceneNode*>& children, const BasicString<char>& url);

    Parser* getParser() const { return mParser; }

private:
    void readVec3f(Math::Vec3<float>& out);
    void readMFVec3f(Container::Vector<Math::Vec3<float>>& out);
    void readMFInt32(Container::Vector<int>& out);
    void readMFString(Container::Vector<BasicString<char>>& out);
    void readMFSceneNode(Container::Vector<SceneNode*>& out);
    void readMFGeometryNode(Container::Vector<GeometryNode*>& out);
    // Reads "[", then elements separated by white space, then "]"; or a single element.
    template <typename ReadElement> void readList(ReadElement&& readElement);
    // Collects the characters of the given class into mNumberBuffer; returns their count.
    std::uint32_t collectNumber(std::uint8_t characterClass);

    Parser* mParser;
    char mNameBuffer[Z_VRML2_TOKEN_BUFFER];
    char mNumberBuffer[Z_VRML2_TOKEN_BUFFER];
};

} // namespace ZELM::Common::Parser::VRML2
