#include "common/debugger/objecttype.h"

#include "common/debug/assert.h"
#include "common/debugger/module.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/protocol.h"
#include "common/network/message/messagebuilder.h"
#include "modelsupport.h"

namespace ZELM::Common::Debugger {

using ModelSupport::allocatorOf;

ObjectType::ObjectType(const BasicString<char>& name, ObjectGroup* group)
    : mName(name), mID(INVALID_OBJECT_TYPE_ID), mGroup(group), mUniqueID{0, 0, 0, 0}, mVariableList(allocatorOf(*this)),
      mObjectInstances(allocatorOf(*this)), mVarNamesToVarIDs(allocatorOf(*this)), mIsAttached(false),
      mClientConnected(nullptr)
{
}

ObjectType::~ObjectType()
{
    if (mIsAttached)
        sendUnregister();
    Module* module = getModule();
    for (const auto& [id, instance] : mObjectInstances) {
        module->mObjectInstances.remove(id);
        delete instance;
    }
    mObjectInstances.clear();
    for (const auto& [id, variable] : mVariableList) {
        module->mVariableTypes.remove(id);
        delete variable;
    }
    mVariableList.clear();
    mVarNamesToVarIDs.clear();
}

Module* ObjectType::getModule() const
{
    return mGroup->getModule();
}

void ObjectType::setID(std::uint32_t id)
{
    if (mID != INVALID_OBJECT_TYPE_ID) {
        Z_REPORT("Tried to set ObjectTypeID for second time");
        return;
    }
    if (id == INVALID_OBJECT_TYPE_ID) {
        Z_REPORT("Tried to set ObjectTypeID with INVALID_OBJECT_TYPE_ID");
        return;
    }
    mID = id;
}

void ObjectType::setUniqueID(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    Z_ASSERT_AS(!isAttached(), "!isAttached()", "Tried to set uniqueID to attached ObjectType");
    mUniqueID[0] = a;
    mUniqueID[1] = b;
    mUniqueID[2] = c;
    mUniqueID[3] = d;
}

void ObjectType::getUniqueID(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) const
{
    a = mUniqueID[0];
    b = mUniqueID[1];
    c = mUniqueID[2];
    d = mUniqueID[3];
}

bool ObjectType::registerVariableType(Network::Message::StreamIDs type, const BasicString<char>& name, bool readOnly)
{
    ModelSupport::ModelLock lock(getModule());
    Z_ASSERT_AS(!isAttached(), "!isAttached()", "Tried to register new VariableType to already attached ObjectType");
    if (mVarNamesToVarIDs.exists(name)) {
        Z_REPORT("Tired to registered already known VariableType (", name, ") within objectType (", mName, ")");
        return false;
    }
    VariableType* variable = VariableType::create(type, name, readOnly, allocatorOf(*this));
    if (!variable)
        return false;
    const std::uint32_t id = getModule()->mVariableTypes.add(variable);
    variable->setVariableTypeID(id);
    mVariableList.insert(id, variable);
    mVarNamesToVarIDs.insert(name, id);
    return true;
}

bool ObjectType::getVariableType(VariableType*& out, const BasicString<char>& name) const
{
    std::uint32_t id = 0;
    if (!mVarNamesToVarIDs.find(name, id)) {
        Z_REPORT("Tried to get unknown VariableType (", name, ") within objectType (", mName, ")");
        return false;
    }
    return mVariableList.find(id, out);
}

bool ObjectType::getVarID(std::uint32_t& id, const BasicString<char>& name) const
{
    return mVarNamesToVarIDs.find(name, id);
}

bool ObjectType::getObjectInstance(ObjectInstance*& out, std::uint32_t id) const
{
    return mObjectInstances.find(id, out);
}

void ObjectType::attach()
{
    ModelSupport::ModelLock lock(getModule());
    Z_ASSERT_AS(!mIsAttached, "!mIsAttached", "Tried to attach an ObjectType (", mName, ") second time");
    mIsAttached = true;
    mGroup->attachObjectType(this);
}

ObjectInstance* ObjectType::createObjectInstance(const BasicString<char>& name)
{
    ModelSupport::ModelLock lock(getModule());
    Z_ASSERT_AS(isAttached(), "isAttached()", "Tried to register new ObjectInstance to unattached ObjectType");
    ObjectInstance* instance = new (allocatorOf(*this)) ObjectInstance(this, name);
    const std::uint32_t id = getModule()->mObjectInstances.add(instance);
    instance->setID(id);
    mObjectInstances.insert(id, instance);
    return instance;
}

bool ObjectType::destroyObjectInstance(std::uint32_t objectInstanceID)
{
    ModelSupport::ModelLock lock(getModule());
    ObjectInstance* instance = nullptr;
    if (!mObjectInstances.find(objectInstanceID, instance)) {
        Z_REPORT("Tried to remove an unknown ObjectInstance (id: ", objectInstanceID, ") from ObjectType (", mName,
                 ")");
        return false;
    }
    if (instance->isAttached())
        reportUnregistrationObjectInstance(instance);
    mObjectInstances.erase(objectInstanceID);
    getModule()->mObjectInstances.remove(objectInstanceID);
    delete instance;
    return true;
}

void ObjectType::connectClient(ClientInfo* client)
{
    Z_ASSERT_AS(isAttached(), "isAttached()", "Tried to connect not attached ObjectType to Client");
    ModuleLink* link = getModule()->getLink();
    if (mClientConnected)
        Z_ASSERT_AS(false, "mClientConnected == NULL", "ObjectType connected to new client (",
                    link->getComputerName(client), ", ", link->getUserName(client), ") but older client (",
                    link->getComputerName(mClientConnected), ", ", link->getUserName(mClientConnected),
                    ") is still set");
    mClientConnected = client;
    if (!sendRegister())
        Debug::ShowAssertMessage("sendRegister()", __FILE__, __LINE__);
    for (const auto& [id, instance] : mObjectInstances)
        if (instance->isAttached())
            instance->connectClient(client);
}

void ObjectType::disconnectClient()
{
    Z_ASSERT_AS(isAttached(), "isAttached()", "Tried to disconnect not attached ObjectType from Client");
    Z_ASSERT_AS(mClientConnected != nullptr, "mClientConnected != NULL");
    mClientConnected = nullptr;
    for (const auto& [id, instance] : mObjectInstances)
        if (instance->isAttached())
            instance->disconnectClient();
}

bool ObjectType::sendRegister()
{
    Z_ASSERT_AS(isAttached(), "isAttached()", "Tried to register not attached ObjectType to Client");
    Module* module = getModule();
    if (!module->isClientConnected())
        return true;
    Memory::MemoryStream* stream = ModelSupport::newMessageStream(allocatorOf(*this));
    {
        Network::Message::MessageBuilder builder(stream, true);
        builder.write(static_cast<std::uint32_t>(Protocol::registerObjectTypeMessage));
        builder.write(module->getModuleID());
        builder.write(mGroup->getID());
        builder.write(mName);
        builder.write(mID);
        for (std::uint32_t word : mUniqueID)
            builder.write(word);
        // Breakpoint instances are not part of this model yet: the type declares none.
        builder.write(std::uint32_t{0});
        builder.write(static_cast<std::uint32_t>(mVariableList.size()));
        for (const auto& [id, variable] : mVariableList) {
            builder.write(static_cast<std::uint8_t>(variable->getVarType()));
            builder.write(variable->getName());
            builder.write(id);
            builder.write(variable->isReadOnly());
        }
    }
    if (!module->sendMessage(stream)) {
        Z_REPORT("Couldn't send (late)bound message to client");
        return false;
    }
    return true;
}

bool ObjectType::sendUnregister()
{
    Z_ASSERT_AS(isAttached(), "isAttached()", "Tried to unregister not attached ObjectType from Client");
    Module* module = getModule();
    if (!module->isClientConnected())
        return true;
    Memory::MemoryStream* stream = ModelSupport::newMessageStream(allocatorOf(*this));
    {
        Network::Message::MessageBuilder builder(stream, true);
        builder.write(static_cast<std::uint32_t>(Protocol::unregisterObjectTypeMessage));
        builder.write(module->getModuleID());
        builder.write(mID);
    }
    if (!module->sendMessage(stream)) {
        Z_REPORT("Couldn't unregister message to client");
        return false;
    }
    return true;
}

void ObjectType::reportUnregistrationObjectInstance(ObjectInstance* instance)
{
    Module* module = getModule();
    if (!module->isClientConnected())
        return;
    Memory::MemoryStream* stream = ModelSupport::newMessageStream(allocatorOf(*this));
    {
        Network::Message::MessageBuilder builder(stream, true);
        builder.write(static_cast<std::uint32_t>(Protocol::unregisterObjectInstanceMessage));
        builder.write(module->getModuleID());
        builder.write(instance->getID());
    }
    if (!module->sendMessage(stream))
        Z_REPORT("Couldn't send reportUnregistrationObjectInstance message to client");
}

void ObjectType::attachObjectInstance(ObjectInstance* instance)
{
    Z_ASSERT_AS(isAttached(), "isAttached()", "Tried to attach ObjectInstance to unattached ObjectType");
    Z_ASSERT_AS(instance->isAttached(), "obj->isAttached()", "Tried to attach ObjectInstance (", instance->getName(),
                ") to ObjectType (", mName, ") that has no attach flag set to true");
    if (mClientConnected)
        instance->connectClient(mClientConnected);
}

} // namespace ZELM::Common::Debugger
