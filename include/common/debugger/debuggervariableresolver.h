// Binds the "variable" elements of a breakpoint condition to the variables of an object type.
#pragma once

#include "common/export.h"
#include "common/parser/formula/mathvalue.h"
#include "common/sharedptr.h"

namespace ZELM::Common::Memory {
class Allocator;
}

namespace ZELM::Common::Debugger {

class ObjectType;

// Lives for one Expression::parse of a condition. The nodes it creates hold only the variable's
// name and look the variable up in the evaluating instance each time, so one tree serves every
// instance of the type.
class ZELM_COMMON_API DebuggerVariableResolver final : public Parser::Formula::VariableResolver
{
public:
    // Nodes come from allocator; objectType is not owned.
    DebuggerVariableResolver(const SharedPtr<Memory::Allocator>& allocator, ObjectType* objectType);
    ~DebuggerVariableResolver() override;
    DebuggerVariableResolver(const DebuggerVariableResolver&) = delete;
    DebuggerVariableResolver& operator=(const DebuggerVariableResolver&) = delete;

    // A referenced value node for the variable named by the element's first child "name" (text
    // kept as written, blanks included). Null with "unknown variable: " + name when the type has
    // no such variable; null with a report and no error text when "name" is missing; null
    // without an error text when there is no memory.
    Parser::Formula::MathValue* getVariable(Parser::XML::XMLNodeElements* element,
                                            Parser::Formula::Expression::ErrorMsg& errorMsg) override;
    // Conditions have no constants or custom expressions of the debugger's own: both report and
    // give null, leaving errorMsg alone.
    Parser::Formula::MathValue* getConstant(Parser::XML::XMLNodeElements* element,
                                            Parser::Formula::Expression::ErrorMsg& errorMsg) override;
    Parser::Formula::MathValue* getCustomMathValue(Parser::XML::XMLNodeElements* element,
                                                   Parser::Formula::FunctionEnvironment* environment,
                                                   Parser::Formula::Expression::ErrorMsg& errorMsg) override;
    // True: a condition only watches, it never changes a variable.
    bool isReadOnly() const override;

private:
    SharedPtr<Memory::Allocator> mAllocator;
    ObjectType* mObjectType;
};

} // namespace ZELM::Common::Debugger
