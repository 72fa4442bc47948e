// functionregistrar.h alone: registering member, const member and free functions instantiates
// the signature look-up of every parameter type.
#include "common/reflection/function/functionregistrar.h"

namespace {
struct Counter
{
    int add(int step) { return mValue += step; }
    float scaled(float factor) const { return static_cast<float>(mValue) * factor; }
    int mValue = 0;
};

bool isPositive(int value)
{
    return value > 0;
}
} // namespace

using namespace ZELM::Common;

void registerCounter(Reflection::Function::FunctionRegistrar& registrar)
{
    const BasicString<char> add("add"), scaled("scaled"), positive("isPositive");
    registrar.registerFunction(add, &Counter::add);
    registrar.registerFunction(scaled, &Counter::scaled);
    registrar.registerFunction(positive, &isPositive);
}
