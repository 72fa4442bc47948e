/*
 * Keeps an IPv4 or IPv6 endpoint as raw bytes in socket-address layout, together with its
 * printable form. A HostAddress is filled from an IPV4 and a port or from an address the OS
 * supplied, and its text is made at that moment. The family in the first two bytes decides which
 * getter may be used.
 */
#include "common/network/sockets/hostaddress.h"

#include <cstdio>
#include <cstring>

#include "common/debug/assert.h"
#include "common/platform/netsocket.h"

namespace ZELM::Common::Network::Sockets {

namespace Net = Platform::Net;

namespace {

// Two bytes of family and two of port come before an IPv4 address; an IPv6 address starts four
// bytes later still.
constexpr std::size_t IPV4_OFFSET = 4;
constexpr std::size_t IPV6_OFFSET = 8;

} // namespace

const IPV4 IPV4::ANY;

IPV4::IPV4(const in_addr* address)
{
    Net::copyFromInAddr(address, mBytes);
}

void IPV4::copyToOSAddress(in_addr* address) const
{
    Net::copyToInAddr(mBytes, address);
}

BasicString<char> IPV4::toString() const
{
    char text[16];
    std::snprintf(text, sizeof text, "%i.%i.%i.%i", mBytes[0], mBytes[1], mBytes[2], mBytes[3]);
    return BasicString<char>(text);
}

IPV6::IPV6(const unsigned char* bytes)
{
    std::memcpy(mBytes, bytes, sizeof mBytes);
}

BasicString<char> IPV6::toString() const
{
    unsigned int groups[8];
    // Joins two bytes, high one first: 0x0D and 0xB8 become 0x0DB8, printed as DB8 because %X does
    // not pad.
    for (int k = 0; k < 8; ++k)
        groups[k] = (static_cast<unsigned int>(mBytes[2 * k]) << 8) | mBytes[2 * k + 1];
    // Eight groups of up to four digits and seven dots need 39 characters plus the terminator.
    char text[48];
    std::snprintf(text, sizeof text, "%X.%X.%X.%X.%X.%X.%X.%X", groups[0], groups[1], groups[2], groups[3], groups[4],
                  groups[5], groups[6], groups[7]);
    return BasicString<char>(text);
}

HostAddress::HostAddress()
{
    std::memset(mAddress, 0, sizeof mAddress);
}

HostAddress::HostAddress(const IPV4& address, unsigned short port)
{
    std::memset(mAddress, 0, sizeof mAddress);
    const std::uint16_t family = ADDRFAMILY_INET4;
    // The port is stored high byte first, so 80 lies in memory as 0x00 0x50; the family stays in
    // host order, as getAddressFamily reads it back unconverted.
    const std::uint16_t networkPort = Net::hostToNetwork16(port);
    std::memcpy(mAddress, &family, 2);
    std::memcpy(mAddress + 2, &networkPort, 2);
    std::memcpy(mAddress + IPV4_OFFSET, address.getBytes(), 4);
    mText = address.toString();
}

HostAddress::HostAddress(const sockaddr* osAddress)
{
    const int family = Net::fromOSAddress(osAddress, mAddress);
    if (family == ADDRFAMILY_INET4)
        mText = getAddressIPV4().toString();
    else if (family == ADDRFAMILY_INET6)
        mText = getAddressIPV6().toString();
    else
        Z_REPORT("Unknown address family: ", family);
}

AddressFamily HostAddress::getAddressFamily() const
{
    std::uint16_t family;
    std::memcpy(&family, mAddress, 2);
    return static_cast<AddressFamily>(family);
}

IPV4 HostAddress::getAddressIPV4() const
{
    Z_ASSERT(getAddressFamily() == ADDRFAMILY_INET4, "getAddressIPV4 works only on IPV4 HostAddresses !");
    const unsigned char* bytes = mAddress + IPV4_OFFSET;
    return IPV4(bytes[0], bytes[1], bytes[2], bytes[3]);
}

IPV6 HostAddress::getAddressIPV6() const
{
    Z_ASSERT(getAddressFamily() == ADDRFAMILY_INET6, "getAddressIPV6 works only on IPV6 HostAddresses !");
    return IPV6(mAddress + IPV6_OFFSET);
}

} // namespace ZELM::Common::Network::Sockets
