// A small debugger client over loopback, written from the protocol's layouts: it frames and
// parses messages byte by byte, so it checks the server's wire format rather than reusing it.
// Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ZelmTest {

using Bytes = std::vector<unsigned char>;

// Builds the tagged values of one message.
class MessageBytes
{
public:
    explicit MessageBytes(std::uint32_t messageID) { u32(messageID); }

    MessageBytes& u32(std::uint32_t value)
    {
        mBytes.push_back(7);
        raw32(value);
        return *this;
    }
    MessageBytes& u8(std::uint8_t value)
    {
        mBytes.push_back(5);
        mBytes.push_back(value);
        return *this;
    }
    MessageBytes& boolean(bool value)
    {
        mBytes.push_back(0);
        mBytes.push_back(value ? 1 : 0);
        return *this;
    }
    MessageBytes& string(const std::string& value)
    {
        mBytes.push_back(11);
        raw32(static_cast<std::uint32_t>(value.size()));
        mBytes.insert(mBytes.end(), value.begin(), value.end());
        return *this;
    }
    // A raw byte stream value (code 133, a 4-byte count, the bytes).
    MessageBytes& raw(const Bytes& value)
    {
        mBytes.push_back(0x85);
        raw32(static_cast<std::uint32_t>(value.size()));
        mBytes.insert(mBytes.end(), value.begin(), value.end());
        return *this;
    }
    const Bytes& bytes() const { return mBytes; }

private:
    void raw32(std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            mBytes.push_back(static_cast<unsigned char>(value >> shift));
    }
    Bytes mBytes;
};

// The 4-byte big-endian length, then the message.
inline Bytes framed(const Bytes& message)
{
    const auto length = static_cast<std::uint32_t>(message.size());
    Bytes packet(4 + message.size());
    for (int i = 0; i < 4; ++i)
        packet[static_cast<std::size_t>(i)] = static_cast<unsigned char>(length >> (24 - 8 * i));
    for (std::size_t i = 0; i < message.size(); ++i)
        packet[4 + i] = message[i];
    return packet;
}

inline Bytes clientInfoMessage(const std::string& computer, const std::string& user, std::uint32_t version)
{
    return MessageBytes(0x100000E).string(computer).string(user).u32(version).bytes();
}

// Reads the tagged values of a received message, reporting failure instead of throwing.
class MessageParser
{
public:
    explicit MessageParser(const Bytes& bytes) : mBytes(bytes) {}

    std::optional<std::uint32_t> u32() { return value32(7); }
    // A value of the given code with a 4-byte payload (a signed integer's bits, say).
    std::optional<std::uint32_t> value32(unsigned char code)
    {
        if (!tag(code) || !has(4))
            return std::nullopt;
        return raw32();
    }
    std::optional<std::uint8_t> u8()
    {
        if (!tag(5) || !has(1))
            return std::nullopt;
        return mBytes[mAt++];
    }
    std::optional<bool> boolean()
    {
        if (!tag(0) || !has(1) || mBytes[mAt] > 1)
            return std::nullopt;
        return mBytes[mAt++] == 1;
    }
    std::optional<std::string> string()
    {
        if (!tag(11) || !has(4))
            return std::nullopt;
        const std::uint32_t count = raw32();
        if (!has(count))
            return std::nullopt;
        std::string value(mBytes.begin() + static_cast<long>(mAt), mBytes.begin() + static_cast<long>(mAt + count));
        mAt += count;
        return value;
    }
    // A raw byte stream value (tag 133): its bytes.
    std::optional<Bytes> raw()
    {
        if (!tag(133) || !has(4))
            return std::nullopt;
        const std::uint32_t count = raw32();
        if (!has(count))
            return std::nullopt;
        Bytes value(mBytes.begin() + static_cast<long>(mAt), mBytes.begin() + static_cast<long>(mAt + count));
        mAt += count;
        return value;
    }
    bool finished() const { return mAt == mBytes.size(); }

private:
    bool has(std::size_t count) const { return mBytes.size() - mAt >= count; }
    bool tag(unsigned char expected)
    {
        if (!has(1) || mBytes[mAt] != expected)
            return false;
        ++mAt;
        return true;
    }
    std::uint32_t raw32()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | mBytes[mAt++];
        return value;
    }
    const Bytes& mBytes;
    std::size_t mAt = 0;
};

// One TCP connection to the debugging server on 127.0.0.1.
class DebuggerClient
{
public:
    DebuggerClient() = default;
    ~DebuggerClient() { close(); }
    DebuggerClient(const DebuggerClient&) = delete;
    DebuggerClient& operator=(const DebuggerClient&) = delete;

    bool connect(std::uint16_t port) { return open() && connectOpened(port); }
    // The socket alone, so that a later connect needs no new descriptor.
    bool open()
    {
        close();
        mHandle = ::socket(AF_INET, SOCK_STREAM, 0);
        return mHandle >= 0;
    }
    bool connectOpened(std::uint16_t port)
    {
        const int on = 1;
        setsockopt(mHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(mHandle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    void close()
    {
        if (mHandle >= 0)
            ::close(mHandle);
        mHandle = -1;
        mReceived.clear();
    }
    int handle() const { return mHandle; }

    bool sendRaw(const Bytes& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t done = ::send(mHandle, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (done <= 0)
                return false;
            sent += static_cast<std::size_t>(done);
        }
        return true;
    }
    bool sendMessage(const Bytes& message) { return sendRaw(framed(message)); }

    // The next whole message, or nothing when none arrives in time or the server closed. What
    // has come of a message that is not whole in time stays for the next call, so a short wait
    // never loses the framing.
    std::optional<Bytes> receiveMessage(int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!readExactly(mReceived, 4, end))
            return std::nullopt;
        const std::uint32_t length = (std::uint32_t{mReceived[0]} << 24) | (std::uint32_t{mReceived[1]} << 16) |
                                     (std::uint32_t{mReceived[2]} << 8) | mReceived[3];
        if (!readExactly(mReceived, 4 + std::size_t{length}, end))
            return std::nullopt;
        Bytes body(mReceived.begin() + 4, mReceived.end());
        mReceived.clear();
        return body;
    }

    // True when the server has closed the connection within the time. Unlike waitClosed it takes
    // nothing: what has come, a message's tail included, stays for the next receive.
    bool peerClosed(int timeoutMs)
    {
        pollfd entry{mHandle, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) != 1)
            return false;
        unsigned char byte;
        const ssize_t got = recv(mHandle, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    // True when the server closes the connection within the time.
    bool waitClosed(int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        unsigned char piece[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd entry{mHandle, POLLIN, 0};
            if (poll(&entry, 1, 20) != 1)
                continue;
            const ssize_t got = recv(mHandle, piece, sizeof piece, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
        }
        return false;
    }

    // Identifies as computer/user with version and returns the reply's code and text.
    std::optional<std::pair<std::uint8_t, std::string>> identify(const std::string& computer, const std::string& user,
                                                                 std::uint32_t version = 2)
    {
        if (!sendMessage(clientInfoMessage(computer, user, version)))
            return std::nullopt;
        const auto reply = receiveMessage();
        if (!reply)
            return std::nullopt;
        MessageParser parser(*reply);
        const auto id = parser.u32();
        const auto code = parser.u8();
        const auto text = parser.string();
        if (!id || *id != 0x100000F || !code || !text || !parser.finished())
            return std::nullopt;
        return std::make_pair(*code, *text);
    }

private:
    bool readExactly(Bytes& bytes, std::size_t count, std::chrono::steady_clock::time_point end)
    {
        unsigned char piece[4096];
        while (bytes.size() < count) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            pollfd entry{mHandle, POLLIN, 0};
            if (poll(&entry, 1, 20) != 1)
                continue;
            const std::size_t want = std::min(sizeof piece, count - bytes.size());
            const ssize_t got = recv(mHandle, piece, want, MSG_DONTWAIT);
            if (got == 0)
                return false;
            if (got > 0)
                bytes.insert(bytes.end(), piece, piece + got);
        }
        return true;
    }

    int mHandle = -1;
    // The start of a message that has not come whole yet.
    Bytes mReceived;
};

// The process's CPU seconds while this thread waits a second for the client to get something;
// the server's threads are then the only ones that can be busy. polled is poll's result.
inline double busyWhileWaiting(const DebuggerClient& client, int& polled)
{
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    pollfd entry{client.handle(), POLLIN, 0};
    polled = poll(&entry, 1, 1000);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    return static_cast<double>(after.tv_sec - before.tv_sec) +
           static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
}

} // namespace ZelmTest
