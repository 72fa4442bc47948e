// Parses the input as an XML document and its root as a breakpoint condition over an object type
// of the debugged model, with the debugger's resolver, and evaluates a built tree (and its copy)
// against two attached instances of the type. Unattached or unregistered variables are in the
// model too, so reads that have no address are exercised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/debugger/debuggervariableaccessor.h"
#include "common/debugger/debuggervariableresolver.h"
#include "common/debugger/module.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/parser/formula/expression.h"
#include "common/parser/xml/xmlparser.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "fuzzsupport.h"

using namespace ZELM::Common;
using Parser::Formula::Expression;
using Parser::Formula::MathValue;
using Reflection::ReflectionInterface;

namespace {

// Backing storage for one instance. The model holds the addresses of these members, so a unit must
// stay where it is for as long as the model can be evaluated.
struct Unit
{
    explicit Unit(const SharedPtr<Memory::Allocator>& allocator) : mWeights(allocator), mNames(allocator) {}
    int mHealth = 20;
    float mSpeed = 1.5f;
    bool mFlag = true;
    BasicString<char> mName;
    BasicString<wchar_t> mWide;
    Math::Vec3<float> mPosition;
    Container::Vector<float> mWeights;
    Container::Vector<BasicString<char>> mNames;
};

// Plain pointers to objects obtained from the server's module; nothing here deletes them.
struct Model
{
    Debugger::ObjectType* mType = nullptr;
    Debugger::ObjectInstance* mInstances[2] = {nullptr, nullptr};
};

// Expects units to point to at least two elements that outlive the model. Variable types are
// registered before the object type is attached, and each instance binds its addresses before its
// own attach.
Model buildModel(Debugger::Server* server, Unit* units)
{
    Model model;
    Debugger::Module* module = server->createModule("ai", 1, 4);
    model.mType = module->createObjectGroup("g")->createObjectType("unit");
    // Each code has to fit the Unit member bound under the same name below, such as
    // STREAM_TYPE_FLOAT32 for the float mSpeed registered as "speed".
    const struct
    {
        Network::Message::StreamIDs code;
        const char* name;
    } variables[] = {
        {Network::Message::STREAM_TYPE_INT32, "health"},
        {Network::Message::STREAM_TYPE_FLOAT32, "speed"},
        {Network::Message::STREAM_TYPE_BOOL, "flag"},
        {Network::Message::STREAM_TYPE_BSTRING, "name"},
        {Network::Message::STREAM_TYPE_WSTRING, "wide"},
        {Network::Message::STREAM_TYPE_VEC_3_FLOAT32, "position"},
        {Network::Message::STREAM_TYPE_ARRAY_FLOAT32, "weights"},
        {Network::Message::STREAM_TYPE_ARRAY_BSTRING, "names"},
    };
    for (const auto& variable : variables)
        model.mType->registerVariableType(variable.code, variable.name, false);
    model.mType->attach();
    for (int i = 0; i < 2; ++i) {
        Unit& unit = units[i];
        Debugger::ObjectInstance* instance = model.mType->createObjectInstance(i == 0 ? "first" : "second");
        instance->registerVariable("health", &unit.mHealth);
        instance->registerVariable("speed", &unit.mSpeed);
        instance->registerVariable("flag", &unit.mFlag);
        instance->registerVariable("name", &unit.mName);
        instance->registerVariable("wide", &unit.mWide);
        instance->registerVariable("position", &unit.mPosition);
        instance->registerVariable("weights", &unit.mWeights);
        instance->registerVariable("names", &unit.mNames);
        instance->attach();
        model.mInstances[i] = instance;
    }
    // The second instance loses a variable after attach: its reads find no address.
    std::uint32_t id = 0;
    // Only the second instance loses "speed", so one condition that reads it is evaluated both
    // with and without an address.
    if (model.mType->getVarID(id, "speed"))
        model.mInstances[1]->unregisterVariable(id);
    return model;
}

// Evaluates node into a fresh value of its datatype.
void evaluate(MathValue* node, Parser::Formula::VariableAccessor* accessor)
{
    const Reflection::Datatype::DatatypeBase* datatype =
        ReflectionInterface::getDatatypeManager()->getDatatype(node->getDatatypeID());
    if (!datatype)
        std::abort(); // every node the parser builds has a registered datatype
    // getValue writes through an untyped pointer, so the storage has to come from the node's own
    // datatype, and the same datatype destroys it. Without storage the evaluation is skipped.
    void* out = datatype->createValue();
    if (!out)
        return;
    node->getValue(out, accessor);
    datatype->destroyValue(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZelmFuzz::initOnce();
    const SharedPtr<Memory::Allocator>& allocator = Interface::getGlobalAllocator();
    // Built on the first input and reused by every later one. The order matters: the datatype
    // manager is in place before the server and the model are created, and initOnce has run before
    // all of them.
    static const Model model = [&] {
        ReflectionInterface::init(
            SharedPtr<Reflection::Datatype::DatatypeManager>(new (allocator) Reflection::Datatype::DatatypeManager()));
        Debugger::Server::createInstance(allocator, Platform::MilliSeconds(1));
        // Held through a static pointer and never deleted, so the registered addresses stay valid
        // between inputs. The units differ: the first has a name and no weights, the second one
        // weight and an empty name.
        static Unit* units = new Unit[2]{Unit(allocator), Unit(allocator)};
        units[0].mName = "scout";
        units[1].mWeights.push_back(0.25f);
        return buildModel(Debugger::Server::getInstance(), units);
    }();

    // The parser takes a writable buffer while the fuzzer's data is const, hence a copy for each
    // input.
    std::vector<char> buffer(data, data + size);
    auto* parser = new (allocator) Parser::XML::XMLParser();
    Parser::XML::XMLNodeElements* root = nullptr;
    // Exceptions arrive as pointers that the handler must delete; root then stays null and no
    // condition is parsed.
    try {
        root = parser->parseBuffer(buffer.data(), static_cast<unsigned int>(buffer.size()), false);
    } catch (Exceptions::Exception* exception) {
        delete exception;
    }
    MathValue* tree = nullptr;
    if (root) {
        Debugger::DebuggerVariableResolver resolver(allocator, model.mType);
        Expression::ErrorMsg errorMsg;
        // No function environment is passed. A refused condition gives a null tree, with its
        // reason left in errorMsg.
        tree = Expression::parse(root, &resolver, nullptr, allocator, errorMsg, true);
    }
    // The resolver is already gone and the XML nodes go with the parser, so the tree is evaluated
    // without either; root must not be used from here on.
    delete parser;
    if (!tree)
        return 0;

    // clone may give null, which skips the copy's evaluations; deleting null below does nothing.
    MathValue* copy = tree->clone();
    for (Debugger::ObjectInstance* instance : model.mInstances) {
        evaluate(tree, instance->getVariableAccessor());
        if (copy)
            evaluate(copy, instance->getVariableAccessor());
    }
    delete copy;
    delete tree;
    return 0;
}
