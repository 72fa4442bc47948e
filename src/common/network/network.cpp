/*
 * Starts and stops the socket layer behind Platform::Net and turns its error numbers into readable
 * text. InitializeNetwork asks for version 2.2 and accepts nothing else; CloseNetwork is its
 * counterpart at the end of socket work. getErrorText stands apart from both: it keeps no state
 * and looks only at the number it is given, so the reactor can pass it the last socket error after
 * a failed wait.
 */
#include "common/network/network.h"

#include "common/debug/logreporter.h"
#include "common/library.h"
#include "common/network/sockets/tcpsocket.h"
#include "common/platform/netsocket.h"

namespace ZELM::Common::Network {

namespace Net = Platform::Net;

// Returns true only when startup reports 0 and the version it settled on is exactly 2.2. Logging
// has no say in the result: with no reporter, or with debug messages disabled, it is still true.
bool InitializeNetwork()
{
    Net::StartupInfo info;
    if (Net::startup(0x0202, info) != 0)
        return false;
    // The version word carries the major number in its low byte and the minor one above it: 0x0202
    // gives 2 and 2, while 0x0102 would give major 2 and minor 1 and be turned down below.
    const unsigned int major = info.version & 0xFFu;
    const unsigned int minor = info.version >> 8;
    if (major != 2 || minor != 2)
        return false;
    Debug::LogReporter* reporter = Library::getLogReporter();
    // Asking first keeps the string pieces from being built when they would not be logged. The
    // reporter may be null, so that test has to come before the call.
    if (reporter && reporter->isEnabled(Debug::LOGTYPE_DBGMSG)) {
        const BasicString<char> dot(".");
        const BasicString<char> message = BasicString<char>("Winsock initialized ! Version: ") +
                                          BasicString<char>(major) + dot + BasicString<char>(minor) +
                                          BasicString<char>(" Max Version: ") +
                                          BasicString<char>(info.highVersion & 0xFFu) + dot +
                                          BasicString<char>(static_cast<unsigned int>(info.highVersion >> 8));
        Z_LOG(Debug::LOGTYPE_DBGMSG, message);
    }
    return true;
}

// Belongs after the last use of a socket, since it takes down what InitializeNetwork started.
void CloseNetwork()
{
    Net::cleanup();
}

namespace Sockets {

// The match is on the number alone, not on the call that failed. Several texts are worded for a
// connect, so 10022 yields the listening-socket sentence even if another call raised it.
BasicString<char> Socket::getErrorText(int errorCode)
{
    switch (errorCode) {
    case 0:
        return "No Error";
    case 10004:
        return "The blocking Windows Socket 1.1 call was canceled through WSACancelBlockingCall.";
    case 10013:
        return "An attempt to connect a datagram socket to broadcast address failed because setsockopt option "
               "SO_BROADCAST is not enabled.";
    case 10014:
        return "The sockaddr structure pointed to by the name contains incorrect address format for the associated "
               "address family or the namelen parameter is too small. This error is also returned if the sockaddr "
               "structure pointed to by the name parameter with a length specified in the namelen parameter is not "
               "in a valid part of the user address space. ";
    case 10022:
        return "The parameter s is a listening socket.";
    // No descriptor left, for the process or for the whole system.
    case 10024:
        return "Too many open sockets.";
    case 10036:
        return "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still processing a "
               "callback function.";
    case 10037:
        return "A nonblocking connect call is in progress on the specified socket. \n\nNote  In order to preserve "
               "backward compatibility, this error is reported as WSAEINVAL to Windows Sockets 1.1 applications "
               "that link to either Winsock.dll or Wsock32.dll.";
    case 10038:
        return "The descriptor specified in the s parameter is not a socket.";
    case 10047:
        return "Addresses in the specified family cannot be used with this socket.";
    case 10048:
        return "The socket's local address is already in use and the socket was not marked to allow address reuse "
               "with SO_REUSEADDR. This error usually occurs when executing bind, but could be delayed until this "
               "function if the bind was to a partially wildcard address (involving ADDR_ANY) and if a specific "
               "address needs to be committed at the time of this function.";
    case 10049:
        return "The remote address is not a valid address (such as ADDR_ANY).";
    case 10050:
        return "The network subsystem has failed.";
    case 10051:
        return "The network cannot be reached from this host at this time.";
    // A peer that resets or has gone while bytes are sent (the OS's reset and broken-pipe errors).
    case 10054:
        return "An existing connection was forcibly closed by the remote host.";
    case 10055:
        return "No buffer space is available. The socket cannot be connected.";
    case 10056:
        return "The socket is already connected (connection-oriented sockets only).";
    case 10058:
        return "A request to send or receive data was disallowed because the socket had already been shut down in that "
               "direction with a previous shutdown call.";
    case 10060:
        return "An attempt to connect timed out without establishing a connection.";
    case 10061:
        return "The attempt to connect was forcefully rejected.";
    case 10093:
        return "A successful WSAStartup call must occur before using this function.";
    }
    // Reached by codes without a case of their own, such as 10053, so every number yields some
    // text.
    return "An unknown error occurred. Potentially the network stack is completely broken.";
}

} // namespace Sockets
} // namespace ZELM::Common::Network
