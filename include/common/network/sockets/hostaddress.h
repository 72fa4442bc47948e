// Network addresses: the bare IPv4 and IPv6 forms, and a host address with its port and text.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/string.h"

// The OS address types, known only to the platform layer.
struct in_addr;
struct sockaddr;

namespace ZELM::Common::Network::Sockets {

// The library's address-family numbers, mapped to the OS's at the platform boundary.
enum AddressFamily : std::int32_t
{
    ADDRFAMILY_INET4 = 2,
    ADDRFAMILY_INET6 = 23
};

// Four address bytes in network order.
class ZELM_COMMON_API IPV4
{
public:
    IPV4() = default;
    explicit IPV4(const in_addr* address);
    IPV4(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) : mBytes{b0, b1, b2, b3} {}

    void copyToOSAddress(in_addr* address) const;
    // The bytes in memory order as unsigned decimals joined by full stops ("192.168.0.1").
    BasicString<char> toString() const;
    const unsigned char* getBytes() const { return mBytes; }

    // 0.0.0.0.
    static const IPV4 ANY;

private:
    unsigned char mBytes[4] = {0, 0, 0, 0};
};

// Sixteen address bytes in network order.
class ZELM_COMMON_API IPV6
{
public:
    IPV6() = default;
    explicit IPV6(const unsigned char* bytes);

    // Eight big-endian groups in upper-case hexadecimal without leading zeros, joined by full
    // stops ("FE80.0.0.0.0.0.0.1").
    BasicString<char> toString() const;
    const unsigned char* getBytes() const { return mBytes; }

private:
    unsigned char mBytes[16] = {};
};

// An address with its port, in the 28-byte layout: family (16 bits, host order), port (16 bits,
// big-endian), then the IPv4 bytes and 8 zero bytes, or the flow information, the 16 IPv6 bytes
// at byte 8 and the scope identifier. mText is the address alone, without the port.
class ZELM_COMMON_API HostAddress
{
public:
    HostAddress();
    HostAddress(const IPV4& address, unsigned short port);
    // From an OS address (as accept gives it); an unknown family is reported and leaves the
    // text empty.
    explicit HostAddress(const sockaddr* osAddress);

    AddressFamily getAddressFamily() const;
    // Report when the address is not of that family, then return the bytes at that place anyway.
    IPV4 getAddressIPV4() const;
    IPV6 getAddressIPV6() const;
    const BasicString<char>& toString() const { return mText; }
    // The 28 bytes of the layout above.
    const unsigned char* getStorage() const { return mAddress; }

private:
    alignas(8) unsigned char mAddress[28];
    BasicString<char> mText;
};

} // namespace ZELM::Common::Network::Sockets
