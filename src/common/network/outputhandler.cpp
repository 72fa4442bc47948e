#include "common/network/outputhandler.h"

#include "common/debug/assert.h"
#include "common/interface.h"

namespace ZELM::Common::Network {

OutputHandler::OutputHandler(Sockets::Socket* socket, Reactor* reactor)
    : EventHandler(EVENTTYPE_WRITE, socket), mState(OUTPUTSTATE_START),
      mMessageStreams(mAllocator ? mAllocator : Interface::getGlobalAllocator()), mReactor(reactor)
{
}

OutputHandler::~OutputHandler()
{
    for (IO::Stream* stream : mMessageStreams)
        delete stream;
    mMessageStreams.clear();
}

void OutputHandler::queueMessage(IO::Stream* message)
{
    if (mMessageStreams.empty())
        mReactor->registerOutHandler(mSocket);
    mMessageStreams.push_back(message);
}

void OutputHandler::unregisterFromReactor()
{
    if (!mMessageStreams.empty())
        Z_REPORT("Tried to deregister OutputHandler but there are still (", mMessageStreams.size(),
                 ") messages to send");
    mReactor->unregisterOutHandler(mSocket);
}

} // namespace ZELM::Common::Network
