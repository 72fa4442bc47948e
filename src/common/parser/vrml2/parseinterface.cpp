/*
 * Turns the characters Parser delivers into the field values of a node. Each token reader skips
 * leading whitespace, reads until a character does not belong and gives that one back for the next
 * reader. readFields drives them: it finds each field name in the node's table and writes through
 * the stored address according to the type. Node fields go to the NodeParser objects, whose nodes
 * parse their own bodies, so calls can nest while sharing one name buffer and one number buffer.
 * loadInline reads another file with a second Parser under the limits still left.
 */
#include "common/parser/vrml2/parseinterface.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <system_error>

#include "common/debug/assert.h"
#include "common/parser/vrml2/parser.h"
#include "common/parser/vrml2/vrml2parserexception.h"
#include "nodeutility.h"

namespace ZELM::Common::Parser::VRML2 {

namespace {

// Bit flags, so that one character can be in several classes: a digit is both FLOAT and INT, a
// space both WHITESPACE and DELIMITER.
enum CharacterClass : std::uint8_t
{
    CHARCLASS_WHITESPACE = 1,
    CHARCLASS_DELIMITER = 2,
    CHARCLASS_FLOAT = 4,
    CHARCLASS_INT = 8
};

struct CharacterTable
{
    std::uint8_t classes[256] = {};

    constexpr CharacterTable()
    {
        // The comma counts as whitespace, so "1, 2" and "1 2" read alike.
        for (const char c : {',', ' ', '\n', '\r', '\t'})
            classes[static_cast<unsigned char>(c)] |= CHARCLASS_WHITESPACE;
        for (int c = 0x01; c <= 0x20; ++c)
            classes[c] |= CHARCLASS_DELIMITER;
        for (const char c : {'"', '#', '\'', ',', '.', '[', ']', '\\', '{', '}', '\x7f'})
            classes[static_cast<unsigned char>(c)] |= CHARCLASS_DELIMITER;
        for (const char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '-'})
            classes[static_cast<unsigned char>(c)] |= CHARCLASS_FLOAT | CHARCLASS_INT;
        // The dot is a delimiter as well: it ends a name but continues a float. An int stops in
        // front of it.
        classes[static_cast<unsigned char>('.')] |= CHARCLASS_FLOAT;
        classes[static_cast<unsigned char>('e')] |= CHARCLASS_FLOAT;
    }
};

constexpr CharacterTable characterTable;

bool isOfClass(char c, std::uint8_t characterClass)
{
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed. Those
    // bytes are in no class, so they may appear in names.
    return (characterTable.classes[static_cast<unsigned char>(c)] & characterClass) != 0;
}

// The decimal exponent of the number's leading significant digit (1 for "12", -1 for "0.5"),
// saturated far beyond any float; false when the number is zero.
bool leadingExponent(const char* first, const char* last, std::int64_t& exponent)
{
    constexpr std::int64_t saturated = 1000000;
    const char* mantissa = first < last && *first == '-' ? first + 1 : first;
    const char* mantissaEnd = std::find(mantissa, last, 'e');
    const char* point = std::find(mantissa, mantissaEnd, '.');
    const char* leading = mantissa;
    // Leading zeros and the point carry no weight. In "0.05" the point is at index 1 and the 5 at
    // index 3, which gives position -2, as in 5e-2.
    while (leading < mantissaEnd && (*leading == '0' || *leading == '.'))
        ++leading;
    if (leading == mantissaEnd)
        return false;
    // Digits between the leading one and the point, or the point and the leading one.
    std::int64_t position = leading < point ? point - leading - 1 : -(leading - point);
    std::int64_t power = 0;
    const char* digits = mantissaEnd < last ? mantissaEnd + 1 : last;
    const bool negativePower = digits < last && *digits == '-';
    if (negativePower)
        ++digits;
    // Capped at each step, so an exponent of hundreds of digits cannot overflow. Every character
    // here is a digit, because the caller passes the end of the part from_chars matched.
    for (; digits < last; ++digits)
        power = std::min(saturated, power * 10 + (*digits - '0'));
    position = std::clamp(position, -saturated, saturated);
    // "120.5e40" has two digits between the leading 1 and the point, so the result is 2 + 40 = 42.
    exponent = position + (negativePower ? -power : power);
    return true;
}

// What "%f" gives for a number beyond the float range, decided by its value: infinity for a
// large one, zero for a tiny one, with its sign.
float outOfRangeFloat(const char* first, const char* last)
{
    std::int64_t exponent = 0;
    // The sign of the exponent is enough, since a value outside the float range is far from 1:
    // "1e39" gives 39 and infinity, "1e-50" gives -50 and zero.
    const float magnitude =
        leadingExponent(first, last, exponent) && exponent > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    return *first == '-' ? -magnitude : magnitude;
}

} // namespace

ParseInterface::ParseInterface(Parser* parser) : mParser(parser)
{
    mNameBuffer[0] = 0;
    mNumberBuffer[0] = 0;
}

// The result tells whether anything was skipped; readList uses it to demand a separator between
// elements.
bool ParseInterface::skipWhitespace()
{
    bool skipped = false;
    while (isOfClass(mParser->readNextChar(false), CHARCLASS_WHITESPACE))
        skipped = true;
    mParser->gotoPrevChar();
    return skipped;
}

bool ParseInterface::matchKeyword(const char* keyword)
{
    skipWhitespace();
    for (std::uint32_t read = 0; keyword[read]; ++read) {
        if (mParser->readNextChar(false) != keyword[read]) {
            // Gives back every character read, including the one that differed: "DEF" against
            // "DEEP" fails at index 2 and steps back three times. The whitespace before it stays
            // consumed.
            for (std::uint32_t back = 0; back <= read; ++back)
                mParser->gotoPrevChar();
            return false;
        }
    }
    return true;
}

// On a mismatch the character is put back, so the caller can try something else; whitespace in
// front of it is not restored.
bool ParseInterface::expectChar(char c)
{
    skipWhitespace();
    if (mParser->readNextChar(false) == c)
        return true;
    mParser->gotoPrevChar();
    return false;
}

// Returns the shared name buffer, valid only until the next readName. A caller that keeps the name
// while parsing further must copy it. The result has at least one character, because a delimiter
// in first place throws.
const char* ParseInterface::readName()
{
    skipWhitespace();
    char c = mParser->readNextChar(false);
    if (isOfClass(c, CHARCLASS_DELIMITER))
        throwParseError(BasicString<char>("invalid character '") + BasicString<char>(c) + "' in name");
    std::uint32_t length = 0;
    do {
        // One slot stays free for the terminating zero.
        if (length == Z_VRML2_TOKEN_BUFFER - 1)
            throwParseError("name longer than 1023 characters");
        mNameBuffer[length++] = c;
        c = mParser->readNextChar(false);
    } while (!isOfClass(c, CHARCLASS_DELIMITER));
    mNameBuffer[length] = 0;
    mParser->gotoPrevChar();
    return mNameBuffer;
}

// Consumes the whole run of characters of the class, even where the conversion afterwards uses
// just the front of it. Returns 0 with an empty buffer if the next character is not in the class.
std::uint32_t ParseInterface::collectNumber(std::uint8_t characterClass)
{
    skipWhitespace();
    std::uint32_t length = 0;
    for (;;) {
        const char c = mParser->readNextChar(false);
        if (!isOfClass(c, characterClass))
            break;
        if (length == Z_VRML2_TOKEN_BUFFER - 1)
            throwParseError("number longer than 1023 characters");
        mNumberBuffer[length++] = c;
    }
    mParser->gotoPrevChar();
    mNumberBuffer[length] = 0;
    return length;
}

void ParseInterface::readFloat(float& out)
{
    const std::uint32_t length = collectNumber(CHARCLASS_FLOAT);
    // from_chars reads the C locale's form whatever the process locale is, and takes the longest
    // prefix that forms a number ("1-2" gives 1, "1.5e" gives 1.5).
    float value;
    // value is set only on success, so it is read in that case alone. With no number to convert,
    // out keeps what it held, which is why callers give their variables a start value.
    const std::from_chars_result result =
        std::from_chars(mNumberBuffer, mNumberBuffer + length, value, std::chars_format::general);
    if (result.ec == std::errc())
        out = value;
    else if (result.ec == std::errc::result_out_of_range)
        out = outOfRangeFloat(mNumberBuffer, result.ptr);
}

void ParseInterface::readInt32(int& out)
{
    const std::uint32_t length = collectNumber(CHARCLASS_INT);
    int value;
    const std::from_chars_result result = std::from_chars(mNumberBuffer, mNumberBuffer + length, value);
    if (result.ec == std::errc())
        out = value;
    else if (result.ec == std::errc::result_out_of_range)
        out = mNumberBuffer[0] == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
}

void ParseInterface::readBool(bool& out)
{
    if (matchKeyword("FALSE"))
        out = false;
    else if (matchKeyword("TRUE"))
        out = true;
    else
        throwParseError("bool wanted but not found while parsing!");
}

void ParseInterface::readString(BasicString<char>& out)
{
    skipWhitespace();
    if (mParser->readNextChar(false) != '"') {
        mParser->gotoPrevChar();
        throwParseError("string must begin with '\"'");
    }
    // Starts from empty, so a field given twice holds the later string and not both joined.
    out = BasicString<char>();
    bool escaped = false;
    for (;;) {
        const char c = mParser->readNextChar(true);
        if (escaped) {
            // A backslash is dropped and the next character taken literally, so an escaped quote
            // does not end the string, and \n gives the letter n, not a line break.
            out.append(c);
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            return;
        } else {
            out.append(c);
        }
    }
}

void ParseInterface::readVec3f(Math::Vec3<float>& out)
{
    readFloat(out.mX);
    readFloat(out.mY);
    readFloat(out.mZ);
}

// Accepts a bare element or a bracketed list. "[1 2]" calls readElement twice, "[]" not at all,
// and "5" once. readElement must leave the whitespace after its element unread, as the separator
// check looks for it.
template <typename ReadElement> void ParseInterface::readList(ReadElement&& readElement)
{
    skipWhitespace();
    if (mParser->readNextChar(false) != '[') {
        mParser->gotoPrevChar();
        readElement();
        return;
    }
    skipWhitespace();
    if (mParser->readNextChar(false) == ']')
        return;
    mParser->gotoPrevChar();
    for (;;) {
        readElement();
        const bool separated = skipWhitespace();
        skipWhitespace();
        if (mParser->readNextChar(false) == ']')
            return;
        mParser->gotoPrevChar();
        // Also ends the loop when an element consumes nothing: in "[1 x]" the second read stops at
        // x, no whitespace follows, and this throws instead of adding values forever.
        if (!separated)
            throwParseError("elements in a multi field must be seperated by whitespace");
    }
}

void ParseInterface::readMFVec3f(Container::Vector<Math::Vec3<float>>& out)
{
    readList([&] {
        mParser->countValue();
        // Starts at zero because readVec3f leaves a component untouched when no number is there.
        Math::Vec3<float> value(0.0f, 0.0f, 0.0f);
        readVec3f(value);
        out.push_back(value);
    });
}

void ParseInterface::readMFInt32(Container::Vector<int>& out)
{
    readList([&] {
        mParser->countValue();
        int value = 0;
        readInt32(value);
        out.push_back(value);
    });
}

void ParseInterface::readMFString(Container::Vector<BasicString<char>>& out)
{
    readList([&] {
        mParser->countValue();
        BasicString<char> value(out.getAllocator());
        readString(value);
        out.push_back(std::move(value));
    });
}

void ParseInterface::readMFSceneNode(Container::Vector<SceneNode*>& out)
{
    readList([&] {
        // A skipped node comes back as null and gets no entry, so the list can be shorter than the
        // one in the file. appendOwned deletes the node if the list cannot grow.
        if (SceneNode* node = mParser->mSceneNodeParser.parseNode(*this))
            NodeUtility::appendOwned(out, node);
    });
}

void ParseInterface::readMFGeometryNode(Container::Vector<GeometryNode*>& out)
{
    readList([&] {
        if (GeometryNode* node = mParser->mGeometryNodeParser.parseNode(*this))
            NodeUtility::appendOwned(out, node);
    });
}

namespace {

// A single node field: a value read again replaces (and frees) the one before.
template <typename T> void replaceNode(void* address, T* node)
{
    // address must be that of a pointer to exactly this node type. The new node was parsed before
    // this call, so a failed parse leaves the old one in place; a skipped node clears the slot.
    T*& slot = *static_cast<T**>(address);
    delete slot;
    slot = node;
}

} // namespace

void ParseInterface::readFields(FieldTable& fields)
{
    skipWhitespace();
    if (mParser->readNextChar(false) != '{') {
        mParser->gotoPrevChar();
        throwParseError("memberdescription must begin with a '{'");
    }
    for (;;) {
        const char* name = readName();
        // The name is needed only up to here; nested nodes read below reuse its buffer, while the
        // reference to the table entry stays usable.
        FieldTable::iterator found = fields.find(name);
        if (found == fields.end())
            throwParseError(BasicString<char>("field '") + name + "' not found in memberdescription");
        MemberDescription& field = found->second;
        void* address = field.address;
        // typeID alone decides how the untyped address is cast, so a table entry whose type does
        // not match its member would write over unrelated memory.
        switch (field.typeID) {
        case FIELDTYPE_SFBOOL:
            readBool(*static_cast<bool*>(address));
            break;
        case FIELDTYPE_SFVEC3F:
        case FIELDTYPE_VEC3F:
            readVec3f(*static_cast<Math::Vec3<float>*>(address));
            break;
        case FIELDTYPE_MFVEC3F:
        case FIELDTYPE_MVEC3F:
            readMFVec3f(*static_cast<Container::Vector<Math::Vec3<float>>*>(address));
            break;
        // Four numbers in a row: "0 1 0 1.57" gives axis (0, 1, 0) and angle 1.57.
        case FIELDTYPE_SFROTATION: {
            Rotation& rotation = *static_cast<Rotation*>(address);
            readVec3f(rotation.axis);
            readFloat(rotation.angle);
            break;
        }
        case FIELDTYPE_QUATERNION: {
            // The address must lead to four adjacent floats, filled in file order.
            float* components = static_cast<float*>(address);
            for (int i = 0; i < 4; ++i)
                readFloat(components[i]);
            break;
        }
        case FIELDTYPE_SFINT32:
            readInt32(*static_cast<int*>(address));
            break;
        case FIELDTYPE_MFINT32:
            readMFInt32(*static_cast<Container::Vector<int>*>(address));
            break;
        case FIELDTYPE_SFFLOAT:
            readFloat(*static_cast<float*>(address));
            break;
        case FIELDTYPE_SFSTRING:
            readString(*static_cast<BasicString<char>*>(address));
            break;
        case FIELDTYPE_MFSTRING:
            readMFString(*static_cast<Container::Vector<BasicString<char>>*>(address));
            break;
        case FIELDTYPE_SFSCENENODE:
            replaceNode(address, mParser->mSceneNodeParser.parseNode(*this));
            break;
        case FIELDTYPE_MFSCENENODE:
            readMFSceneNode(*static_cast<Container::Vector<SceneNode*>*>(address));
            break;
        case FIELDTYPE_SFGEOMETRYNODE:
            replaceNode(address, mParser->mGeometryNodeParser.parseNode(*this));
            break;
        case FIELDTYPE_MFGEOMETRYNODE:
            readMFGeometryNode(*static_cast<Container::Vector<GeometryNode*>*>(address));
            break;
        case FIELDTYPE_SFGEOMETRICPROPERTY:
            replaceNode(address, mParser->mGeometricPropertyParser.parseNode(*this));
            break;
        default:
            Z_REPORT("unhandled typeID: ", field.typeID);
            break;
        }
        // Set once the value has been read, so a field whose reading throws does not count as
        // parsed.
        field.parsed = true;
        skipWhitespace();
        if (mParser->readNextChar(false) == '}')
            return;
        // The character starts the next field name, so it goes back for readName.
        mParser->gotoPrevChar();
    }
}

// Callers rely on this not returning: readFields, for one, uses the found entry right after the
// check that calls it.
void ParseInterface::throwParseError(const char* message)
{
    mParser->throwError(message);
}

void ParseInterface::throwParseError(const BasicString<char>& message)
{
    mParser->throwError(message.c_str());
}

// One table serves the three node families, so a name taken by a geometry node cannot be defined
// again for a scene node.
void ParseInterface::registerDEFName(const char* name)
{
    mParser->mDEFNames.insert(name, true);
}

void ParseInterface::loadInline(Container::Vector<SceneNode*>& children, const BasicString<char>& url)
{
    Parser& outer = *mParser;
    try {
        const BasicString<char> path = outer.inlinePathOf(url);
        // Charged before the file is opened, and ahead of the budget computed below, so the
        // included file gets what remains after this cost.
        outer.chargeNodes(Z_VRML2_INLINE_FILE_COST);
        Parser* inner = new (outer.mAllocator) Parser();
        try {
            // The included file shares the including one's limits: its budget is what is left, its
            // nesting goes on from here, and the files that include it may not be included again.
            inner->mNodeBudget = static_cast<std::uint32_t>(outer.mNodeBudget - outer.mNodesMade);
            inner->mNodeDepth = outer.mNodeDepth;
            inner->mInlineDepth = outer.mInlineDepth + 1;
            inner->mInlineRoot = outer.mInlineRoot;
            inner->mInlineChain = outer.mInlineChain;
            inner->mFilesRead = outer.mFilesRead;
            SceneNode* root = inner->parse(path, outer.mFileSystem);
            // Charges the included nodes to this file too, so inlines that follow one another draw
            // on the same budget.
            outer.mNodesMade += inner->mNodesMade;
            try {
                // A file's values come with its bytes the first time; read again, they multiply.
                if (inner->mReadBefore)
                    outer.chargeNodes(inner->mValuesRead);
                else
                    outer.mValuesRead += inner->mValuesRead;
            } catch (...) {
                // The root is not in children yet, so nobody else would free it.
                delete root;
                throw;
            }
            // Kept outside the try above because appendOwned already deletes the root on failure;
            // inside it, the root would be deleted twice.
            NodeUtility::appendOwned(children, root);
        } catch (...) {
            delete inner;
            throw;
        }
        delete inner;
    } catch (Exceptions::Exception* caught) {
        // Building the report may itself run out of memory: the cause is deleted then.
        std::unique_ptr<Exceptions::Exception> cause(caught);
        // Position and file name are those of the including file, so the message points at the
        // inline, while the inner exception tells what went wrong in it.
        auto* failure = new VRML2ParserException(
            outer.mLine, outer.mColumn,
            BasicString<char>("VRML2::Parser: Cannot open file '") + url + "' referenced in URL node", outer.mFileName);
        // Ownership moves to the new exception only once that exists; until then the unique_ptr
        // frees the cause.
        failure->setInnerException(cause.release());
        throw static_cast<Exceptions::Exception*>(failure);
    }
}

} // namespace ZELM::Common::Parser::VRML2
