// The wait of Socket::select without lists, for a caller that waits on the same sockets in
// every pass: its entries are built where it likes (on the stack) and marked in place.
#pragma once

#include "common/network/sockets/tcpsocket.h"
#include "common/platform/netsocket.h"
#include "common/platform/time.h"

namespace ZELM::Common::Network::Sockets {

// entries[i] is the part of sockets[i], its want flags set by the caller; the handles are
// filled in here. Of count entries of distinct sockets the first Socket::MAX_SELECT_SOCKETS
// take part; every mark is cleared first and set by the wait. Results as select's.
Socket::SelectError waitOn(Socket* const* sockets, Platform::Net::WaitEntry* entries, unsigned int count,
                           Platform::MicroSeconds timeout);

} // namespace ZELM::Common::Network::Sockets
