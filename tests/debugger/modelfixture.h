// A debugged model driven without a server: a link that records what the model sends, and a
// fixture owning one module.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/debugger/module.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/interface.h"
#include "common/network/message/messagereader.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/datatype/defaultdatatypes.h"
#include "common/reflection/reflectioninterface.h"
#include "serialize/formattest.h"

namespace ZelmTest {

// Stands in for the server's client record; the model only passes its address around.
struct FakeClient
{
    std::uint32_t mConnectionID;
    ZELM::Common::BasicString<char> mComputerName;
    ZELM::Common::BasicString<char> mUserName;
};

// The cast pointer serves only as a handle. The link casts it back to FakeClient before reading a
// field, so it must not be dereferenced as a ClientInfo.
inline ZELM::Common::Debugger::ClientInfo* asClient(FakeClient& client)
{
    return reinterpret_cast<ZELM::Common::Debugger::ClientInfo*>(&client);
}

struct SentMessage
{
    std::uint32_t mConnectionID;
    Bytes mBytes;
};

// Takes the server's place for a module. An accepted message is copied into mSent and deleted; a
// refused one is left untouched, so it still belongs to the caller.
class RecordingLink : public ZELM::Common::Debugger::ModuleLink
{
public:
    bool sendToConnection(std::uint32_t connectionID, ZELM::Common::IO::Stream* message) override
    {
        if (mRefuse)
            return false;
        Bytes bytes(message->getLength());
        // The stream's position is wherever the writer left it, so reading has to begin by going
        // back to the start.
        message->seek(0, ZELM::Common::IO::Stream::SEEKORIGIN_BEGIN);
        if (!bytes.empty())
            message->read(bytes.data(), bytes.size());
        mSent.push_back({connectionID, bytes});
        delete message;
        return true;
    }
    ZELM::Common::Platform::MilliSeconds getGameTime() const override
    {
        return ZELM::Common::Platform::MilliSeconds(mGameTime);
    }
    ZELM::Common::Threading::Mutex& getServerMutex() override { return mMutex; }
    std::uint32_t getConnectionID(const ZELM::Common::Debugger::ClientInfo* client) const override
    {
        return fake(client)->mConnectionID;
    }
    const ZELM::Common::BasicString<char>& getComputerName(const ZELM::Common::Debugger::ClientInfo* c) const override
    {
        return fake(c)->mComputerName;
    }
    const ZELM::Common::BasicString<char>& getUserName(const ZELM::Common::Debugger::ClientInfo* c) const override
    {
        return fake(c)->mUserName;
    }

    // The message identifiers sent so far, in order.
    std::vector<std::uint32_t> ids() const
    {
        std::vector<std::uint32_t> result;
        for (const SentMessage& message : mSent)
            result.push_back(idOf(message.mBytes));
        return result;
    }
    // Skips the first byte and joins the next four with the highest first: 01 00 00 07 gives
    // 0x1000007. Fewer than five bytes give 0. Each byte is widened before the shift, as a shift
    // by 24 could overflow a signed int.
    static std::uint32_t idOf(const Bytes& bytes)
    {
        return bytes.size() < 5 ? 0
                                : (std::uint32_t{bytes[1]} << 24 | std::uint32_t{bytes[2]} << 16 |
                                   std::uint32_t{bytes[3]} << 8 | bytes[4]);
    }

    // Filled without locking here, so a test with a second thread takes mMutex before reading it.
    std::vector<SentMessage> mSent;
    // While set, sends fail and nothing is recorded.
    bool mRefuse = false;
    std::uint32_t mGameTime = 0;
    ZELM::Common::Threading::Mutex mMutex;

private:
    static const FakeClient* fake(const ZELM::Common::Debugger::ClientInfo* client)
    {
        return reinterpret_cast<const FakeClient*>(client);
    }
};

class ModelTest : public FormatTest
{
protected:
    void SetUp() override
    {
        // The base class goes first on the way up and last on the way down, so the module and
        // client exist only inside its set-up.
        FormatTest::SetUp();
        mClient.reset(new FakeClient{7, ZELM::Common::BasicString<char>("pc"), ZELM::Common::BasicString<char>("me")});
        mModule = newModule(16);
    }
    void TearDown() override
    {
        // The module goes before the client record, because it may still hold that record's
        // address.
        destroy(mModule);
        mClient.reset();
        FormatTest::TearDown();
    }
    // The 3 is the version quoted in the module's reports, and the 0 is the number that tests read
    // right after a message's identifier. The caller owns the result and passes it to destroy.
    ZELM::Common::Debugger::Module* newModule(std::uint32_t historyLength)
    {
        return new (ZELM::Common::Interface::getGlobalAllocator())
            ZELM::Common::Debugger::Module(ZELM::Common::BasicString<char>("ai"), 3, 0, &mLink, historyLength);
    }
    // As the server does: under its mutex.
    void destroy(ZELM::Common::Debugger::Module*& module)
    {
        if (!module)
            return;
        ZELM::Common::Debugger::MutexHolder lock(mLink.mMutex);
        // A connected client is detached first, so the module is not deleted in the middle of a
        // connection.
        if (module->isClientConnected())
            module->disconnectClient();
        delete module;
        // The caller's own pointer is cleared, so a second destroy returns early.
        module = nullptr;
    }
    void connect(FakeClient& client)
    {
        ZELM::Common::Debugger::MutexHolder lock(mLink.mMutex);
        mModule->connectClient(asClient(client));
    }
    void disconnect()
    {
        ZELM::Common::Debugger::MutexHolder lock(mLink.mMutex);
        mModule->disconnectClient();
    }

    // The module holds this link's address, so the link has to outlive it; TearDown destroys the
    // module before the fixture's members go.
    RecordingLink mLink;
    ZELM::Common::Debugger::Module* mModule = nullptr;
    std::unique_ptr<FakeClient> mClient;
};

// One module "ai" over a recording link, on the library of one run: the datatype manager with
// the default datatypes is made for it and closed with it.
struct HostedModule
{
    HostedModule()
    {
        using namespace ZELM::Common;
        // The manager and its datatypes are in place before the module is built, and the
        // destructor undoes this in reverse.
        Reflection::ReflectionInterface::init(SharedPtr<Reflection::Datatype::DatatypeManager>(
            new (Interface::getGlobalAllocator()) Reflection::Datatype::DatatypeManager()));
        Reflection::Datatype::registerDefaultDatatypes(Reflection::ReflectionInterface::getDatatypeManager());
        mModule = new (Interface::getGlobalAllocator()) Debugger::Module("ai", 3, 0, &mLink, 4);
    }
    ~HostedModule()
    {
        {
            // The inner block releases the mutex once the module is gone, before the reflection
            // library is closed.
            ZELM::Common::Debugger::MutexHolder lock(mLink.mMutex);
            delete mModule;
        }
        ZELM::Common::Reflection::ReflectionInterface::close();
    }
    // A copy would delete the same module twice, and that module would still point at the first
    // object's link.
    HostedModule(const HostedModule&) = delete;
    HostedModule& operator=(const HostedModule&) = delete;

    RecordingLink mLink;
    ZELM::Common::Debugger::Module* mModule = nullptr;
};

// The caller owns the stream. Fields wraps it in a unique_ptr, while sendMessage is given the bare
// pointer.
inline ZELM::Common::Memory::MemoryStream* newStream()
{
    return new (ZELM::Common::Interface::getGlobalAllocator())
        ZELM::Common::Memory::MemoryStream(ZELM::Common::BasicString<char>("stream"), 4096);
}

// Reads the fields of a recorded message in order.
class Fields
{
public:
    // The reader keeps working on the stream made just before it, so mStream must stay declared
    // ahead of mReader. The bytes are written afterwards, and the seek puts the first field next.
    explicit Fields(const Bytes& bytes) : mStream(newStream()), mReader(mStream.get(), true)
    {
        if (!bytes.empty())
            mStream->write(bytes.data(), bytes.size());
        mStream->seek(0, ZELM::Common::IO::Stream::SEEKORIGIN_BEGIN);
    }
    // A failed read marks the test as failed but does not stop it; the caller gets 0 and goes on.
    // The other readers work the same way, with their own empty value.
    std::uint32_t u32()
    {
        std::uint32_t value = 0;
        EXPECT_TRUE(mReader.read(value));
        return value;
    }
    std::uint8_t u8()
    {
        std::uint8_t value = 0;
        EXPECT_TRUE(mReader.read(value));
        return value;
    }
    bool boolean()
    {
        bool value = false;
        EXPECT_TRUE(mReader.read(value));
        return value;
    }
    std::string text()
    {
        ZELM::Common::BasicString<char> value;
        EXPECT_TRUE(mReader.read(value));
        return value.c_str();
    }
    // Reads a field that itself holds a block of bytes, by way of a temporary stream that is freed
    // on return.
    Bytes raw()
    {
        std::unique_ptr<ZELM::Common::Memory::MemoryStream> target(newStream());
        EXPECT_TRUE(mReader.readStream(target.get()));
        Bytes bytes(target->getLength());
        target->seek(0, ZELM::Common::IO::Stream::SEEKORIGIN_BEGIN);
        if (!bytes.empty())
            target->read(bytes.data(), bytes.size());
        return bytes;
    }
    // True once the message holds no further fields, so tests call it last to catch extra ones.
    bool finished() const { return mReader.isFinished(); }

private:
    std::unique_ptr<ZELM::Common::Memory::MemoryStream> mStream;
    ZELM::Common::Network::Message::MessageReader mReader;
};

} // namespace ZelmTest
