// Pieces of the debugger tests that drive many connections at once: requests that wait for
// their reply while notices of the model pass by, and the typed values of replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "debuggerclient.h"

namespace ZelmTest {

// The message identifier of a received message, 0 when it has none.
inline std::uint32_t messageIDOf(const Bytes& message)
{
    if (message.size() < 5 || message[0] != 7)
        return 0;
    return (std::uint32_t{message[1]} << 24) | (std::uint32_t{message[2]} << 16) | (std::uint32_t{message[3]} << 8) |
           message[4];
}

// Messages the server sends on its own, between the replies.
inline bool isNotice(std::uint32_t id)
{
    return id == 0x1000000 || id == 0x1000002 || (id >= 0x1000007 && id <= 0x100000B) || id == 0x1000022 ||
           id == 0x1000028;
}

// A raw byte stream field around inner.
inline Bytes rawField(const Bytes& inner)
{
    Bytes bytes{0x85};
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<unsigned char>(inner.size() >> shift));
    bytes.insert(bytes.end(), inner.begin(), inner.end());
    return bytes;
}

inline Bytes concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A tagged value of the given code with a 4-byte big-endian payload.
inline Bytes tagged32(unsigned char code, std::uint32_t value)
{
    Bytes bytes{code};
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<unsigned char>(value >> shift));
    return bytes;
}

// The first message that accepts takes, within timeoutMs; notices go to onNotice and any other
// message is passed over. Null on time-out, on a closed connection, or as soon as stop holds.
inline std::optional<Bytes> awaitMatching(DebuggerClient& client, const std::function<bool(const Bytes&)>& accepts,
                                          int timeoutMs, const std::function<void(const Bytes&)>& onNotice,
                                          const std::function<bool()>& stop = {})
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop || !stop()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        auto message = client.receiveMessage(static_cast<int>(left));
        if (!message)
            return std::nullopt;
        if (accepts(*message))
            return message;
        if (isNotice(messageIDOf(*message)))
            onNotice(*message);
    }
    return std::nullopt;
}

// The reply to one request, skipping notices; its wait is bounded by timeoutMs overall, and any
// other message ends it. onNotice, when given, sees each notice first (a client answers holds
// and asks for bytes).
inline std::optional<Bytes> awaitReply(DebuggerClient& client, std::uint32_t replyID, int timeoutMs,
                                       std::size_t* noticesSeen = nullptr,
                                       const std::function<void(const Bytes&)>& onNotice = {})
{
    bool foreign = false;
    return awaitMatching(
        client,
        [&](const Bytes& message) {
            const std::uint32_t id = messageIDOf(message);
            foreign = id != replyID && !isNotice(id);
            return id == replyID;
        },
        timeoutMs,
        [&](const Bytes& notice) {
            if (onNotice)
                onNotice(notice);
            if (noticesSeen)
                ++*noticesSeen;
        },
        [&] { return foreign; });
}

} // namespace ZelmTest
