// The named table of reflected function declarations: a name and a full signature per
// FunctionID, found by name and argument types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/container/lookup.h"
#include "common/container/vector.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/reflection/datatype/datatypebase.h"
#include "common/reflection/function/functionid.h"
#include "common/string.h"
#include "common/threading/spinlock.h"

// A reflected function takes at most this many arguments (the argument list's tables).
#define Z_FUNCTION_MAX_ARGUMENTS 10u

namespace ZELM::Common::Reflection::Function {

using Datatype::DatatypeID;

inline constexpr FunctionID INVALID_FUNCTION_ID{0xFFFFFFFFu};

// One declaration: its name and full signature (return type first, 0xFFFFFFFE for none, then
// the argument types), an optional free-text classifier and optional argument names.
struct FunctionDeclaration
{
    BasicString<char> mClassifier;
    BasicString<char> mName;
    FunctionID mFunctionID;
    Container::Vector<DatatypeID> mFullSignature;
    Container::Vector<BasicString<char>> mSignatureNames;
};

// Whether two datatypes match in a look-up: equal, or Integer32 against UnsignedInteger32.
ZELM_COMMON_API bool matchDatatypes(DatatypeID first, DatatypeID second);

// Place it with MemoryManaged's operator new: its tables live on that allocator. Declarations
// are only ever appended, so identifiers (indices, from 0 in creation order) stay valid for the
// manager's life. One recursive lock guards the tables; a registrar that holds its own lock
// takes this one after it, never the other way round.
class ZELM_COMMON_API FunctionDeclarationManager : public Memory::MemoryManaged
{
public:
    // A cursor over every declaration: names in ascending byte order, each name's identifiers
    // in creation order. Not valid while declarations are created.
    class ZELM_COMMON_API FunctionIterator
    {
    public:
        FunctionIterator(const FunctionIterator&) = default;

        bool reachedEnd() const;
        // Moves to the next declaration; false at (or on reaching) the end.
        bool getNext();
        FunctionIterator& operator++()
        {
            getNext();
            return *this;
        }
        // At the end these give the empty name, the invalid identifier, and leave out unchanged.
        BasicString<char> getFunctionName() const;
        FunctionID getFunctionID() const;
        void getFullSignature(Container::Vector<DatatypeID>& out) const;

    private:
        using NameIterator = Container::StringLookUp<Container::Vector<FunctionID>>::const_iterator;
        friend class FunctionDeclarationManager;
        FunctionIterator(const FunctionDeclarationManager* manager, NameIterator current, NameIterator end)
            : mManager(manager), mCurrent(current), mEnd(end), mIndex(0)
        {
        }

        const FunctionDeclarationManager* mManager;
        NameIterator mCurrent;
        NameIterator mEnd;
        unsigned int mIndex;
    };

    explicit FunctionDeclarationManager(const BasicString<char>& name);
    // Copies the name and every declaration; the copy has its own lock and is independent.
    FunctionDeclarationManager(const FunctionDeclarationManager& other);
    FunctionDeclarationManager& operator=(const FunctionDeclarationManager&) = delete;
    ~FunctionDeclarationManager() override;

    BasicString<char> getName() const;

    // Declares name with fullSignature, or returns the first declaration of name that fully
    // matches it (filling in its argument names when it has none; its classifier stays). A
    // signature without a return type or with more than Z_FUNCTION_MAX_ARGUMENTS arguments is
    // reported and gives the invalid identifier.
    FunctionID createFunctionDeclaration(const BasicString<char>& name,
                                         const Container::Vector<DatatypeID>& fullSignature,
                                         const BasicString<char>& classifier,
                                         const Container::Vector<BasicString<char>>& signatureNames);
    // The same with the argument names as one text separated by ",", each name trimmed.
    FunctionID createFunctionDeclaration(const BasicString<char>& name,
                                         const Container::Vector<DatatypeID>& fullSignature,
                                         const BasicString<char>& classifier, const BasicString<char>& signatureNames);
    // The same with an empty classifier and no argument names.
    FunctionID createFunctionDeclaration(const BasicString<char>& name,
                                         const Container::Vector<DatatypeID>& fullSignature);
    bool existsFunctionDeclaration(const BasicString<char>& name,
                                   const Container::Vector<DatatypeID>& fullSignature) const;

    // The first declaration of name (in creation order) whose argument types match
    // argumentSignature; invalid when none does. Nothing is reported.
    FunctionID getFunctionID(const BasicString<char>& name,
                             const Container::Vector<DatatypeID>& argumentSignature) const;
    // The same against the full signature, return type included.
    FunctionID getFunctionIDWithFullSignature(const BasicString<char>& name,
                                              const Container::Vector<DatatypeID>& fullSignature) const;
    // Every declaration of name in creation order, or null. The list keeps its address.
    const Container::Vector<FunctionID>* getFunctionIDs(const BasicString<char>& name) const;

    // An identifier that is not below the number of declarations is reported by each reader:
    // getReturnValueType gives 0xFFFFFFFF, the signature readers leave out unchanged, the others
    // give an empty name, names or classifier.
    DatatypeID getReturnValueType(FunctionID functionID) const;
    void getArgumentSignature(Container::Vector<DatatypeID>& out, FunctionID functionID) const;
    void getFullSignature(Container::Vector<DatatypeID>& out, FunctionID functionID) const;
    BasicString<char> getFunctionName(FunctionID functionID) const;
    // References into the table, valid until the next declaration is created.
    const Container::Vector<BasicString<char>>& getSignatureNames(FunctionID functionID) const;
    const BasicString<char>& getClassifier(FunctionID functionID) const;

    // message, "\n existing signature: ", the existing signature as text, "\n expected
    // signature: " and the expected one, each as "Float GetLength(Integer32,Vec2f)".
    BasicString<char> createSignatureErrorMsg(const BasicString<char>& message, const BasicString<char>& functionName,
                                              const Container::Vector<DatatypeID>& existingSignature,
                                              const Container::Vector<DatatypeID>& expectedSignature) const;

    FunctionIterator getFunctionIterator() const;

    // The number of declarations.
    unsigned int getFunctionCount() const;

protected:
    using NameTable = Container::StringLookUp<Container::Vector<FunctionID>>;

    // Index of the first declaration of name matching signature; fullMatch compares return types too.
    FunctionID findDeclaration(const BasicString<char>& name, const Container::Vector<DatatypeID>& signature,
                               bool fullMatch) const;
    bool checkFunctionID(FunctionID functionID) const;

    BasicString<char> mName;
    NameTable mNameTable;
    Container::Vector<FunctionDeclaration> mFunctionDeclarations;
    mutable Threading::SpinLock mLock;

private:
    // An open-addressed hash index over the name table's entries (which never move), so a look-up
    // by name does not walk the ordered table. A slot holds the name's hash and its entry, or null.
    struct NameSlot
    {
        std::uint32_t mHash;
        const NameTable::value_type* mEntry;
    };
    const NameTable::value_type* findName(const BasicString<char>& name) const;
    void indexName(const NameTable::value_type& entry);
    void rebuildNameIndex(std::size_t slots);

    Container::Vector<NameSlot> mNameIndex;
    std::size_t mIndexedNames = 0;
};

} // namespace ZELM::Common::Reflection::Function
