/*
 * Compares MD5 digests, written as hex text, for data that reaches the builder in one piece, in
 * small pieces and from a stream. The fixture supplies rewound memory streams, patterned data and
 * a one-call reference digest. Computing a sum finishes a builder, so the tests call reset before
 * they feed it new data. Other tests look at the sizes the builder requests from a stream, at
 * copies taken halfway through a message, and at the allocation that holds its state.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/crypto/md5builder.h"
#include "serialize/formattest.h"
#include "support/outofmemory.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;

namespace {

// Writes two lowercase digits per byte, so 0x0c becomes "0c". The buffer holds those two and the
// terminator, and the unsigned byte keeps values from 0x80 up from being sign-extended.
std::string hex(const Crypto::MD5Sum& sum)
{
    std::string text;
    char digits[3];
    for (unsigned char byte : sum.mBytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

class MD5BuilderTest : public ZelmTest::FormatTest
{
protected:
    // Writing leaves the position behind the text, so the stream is rewound; otherwise addStream
    // would find nothing to read.
    static std::unique_ptr<Memory::MemoryStream> streamOf(const std::string& text)
    {
        std::unique_ptr<Memory::MemoryStream> stream(newMemoryStream());
        stream->write(text.data(), text.size());
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        return stream;
    }
    // Keeps the low eight bits of i * 31 + 7, giving 7, 38, 69 and so on. Neighbouring bytes
    // differ, so a chunk read twice or from the wrong place changes the digest.
    static std::string patterned(std::size_t size)
    {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>(i * 31 + 7);
        return text;
    }
    // Hashes the text with a single add, which gives the stream tests a reference that does not
    // depend on chunking.
    static std::string digestOf(const std::string& text)
    {
        Crypto::MD5Builder builder(Interface::getGlobalAllocator());
        builder.add(text.data(), static_cast<unsigned int>(text.size()));
        return hex(builder.computeSum());
    }
};

TEST_F(MD5BuilderTest, RFC1321TestSuiteInOneAndInManyPieces)
{
    struct Case
    {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    Crypto::MD5Builder reused(Interface::getGlobalAllocator());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(digestOf(c.text), c.digest);
        // The previous round finished this builder, so it has to be reset before it takes the next
        // text.
        reused.reset();
        // Feeds three bytes at a time and whatever is left at the end: "message digest" has 14
        // bytes and goes in as four threes and a two. The empty text makes no add call at all.
        for (std::size_t at = 0; at < c.text.size(); at += 3)
            reused.add(c.text.data() + at, static_cast<unsigned int>(std::min<std::size_t>(3, c.text.size() - at)));
        EXPECT_EQ(hex(reused.computeSum()), c.digest);
        auto stream = streamOf(c.text);
        Crypto::MD5Builder fromStream(Interface::getGlobalAllocator());
        // A size of -1 reads to the end of the stream, and an empty stream still counts as
        // success.
        EXPECT_TRUE(fromStream.addStream(stream.get(), -1));
        EXPECT_EQ(hex(fromStream.computeSum()), c.digest);
    }
}

TEST_F(MD5BuilderTest, AddStreamReadsWhatItIsAskedFor)
{
    const std::string text = patterned(100000);
    struct Case
    {
        const char* label;
        std::int64_t size;
        std::uint64_t startAt;
        bool result;
        // The sizes asked for in order, which may be larger than what the stream delivers.
        std::vector<std::uint64_t> requests;
        std::uint64_t endsAt;
    };
    // From 99996 just 4 bytes are left: a request for 10 yields 4, the request for the missing 6
    // yields none, and the result is false. A size of 70000 splits into 65535 + 4465. With -1 the
    // builder asks for full chunks until one comes back empty, so the 70000 bytes from 30000 on
    // take three requests.
    const Case cases[] = {
        {"nothing", 0, 0, true, {}, 0},
        {"more than is left", 10, 99996, false, {10, 6}, 100000},
        {"two chunks", 70000, 0, true, {65535, 4465}, 70000},
        {"the whole rest", -1, 30000, true, {65535, 65535, 65535}, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto inner = streamOf(text);
        inner->seek(static_cast<std::int64_t>(c.startAt), IO::Stream::SEEKORIGIN_BEGIN);
        // Wraps the inner stream to record the read requests, while the position is still checked
        // on the inner one.
        ZelmTest::ShapedStream stream(*inner);
        Crypto::MD5Builder builder(Interface::getGlobalAllocator());
        EXPECT_EQ(builder.addStream(&stream, c.size), c.result);
        EXPECT_EQ(stream.mReadRequests, c.requests);
        EXPECT_EQ(inner->getPosition(), c.endsAt);
        // The bytes that were read are in the digest, also when the stream ended early.
        EXPECT_EQ(hex(builder.computeSum()), digestOf(text.substr(c.startAt, c.endsAt - c.startAt)));
    }
}

TEST_F(MD5BuilderTest, CopyContinuesFromTheSameState)
{
    Crypto::MD5Builder original(Interface::getGlobalAllocator());
    original.add("message ", 8);
    // Eight bytes do not fill a 64-byte MD5 block, so the copy must take over the buffered bytes
    // too.
    Crypto::MD5Builder copy(original);
    original.add("digest", 6);
    // If both builders shared one state, this would append "digest" a second time and both sums
    // would be wrong.
    copy.add("digest", 6);
    EXPECT_EQ(hex(original.computeSum()), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(hex(copy.computeSum()), "f96b697d7cb7938d525a2f31aaf161d0");
    original.reset();
    EXPECT_EQ(hex(original.computeSum()), "d41d8cd98f00b204e9800998ecf8427e");
    // Finished and not reset: further calls are the caller's misuse, but must stay harmless.
    copy.add("more", 4);
    copy.computeSum();
    // After the misuse above, reset has to bring back a clean start, which the known digest of
    // "abc" confirms.
    copy.reset();
    copy.add("abc", 3);
    EXPECT_EQ(hex(copy.computeSum()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(MD5BuilderTest, ContextLivesOnTheBuildersAllocator)
{
    auto* tracking = new ZelmTest::TrackingAllocator;
    const SharedPtr<Memory::Allocator> allocator(tracking);
    {
        Crypto::MD5Builder builder(allocator);
        // Constructing the builder takes one block, and the copy below takes its own from the same
        // allocator.
        EXPECT_EQ(tracking->live(), 1);
        builder.add("message ", 8);
        Crypto::MD5Builder copy(builder);
        EXPECT_EQ(tracking->live(), 2);
        copy.add("digest", 6);
        EXPECT_EQ(hex(copy.computeSum()), "f96b697d7cb7938d525a2f31aaf161d0");
    }
    // The original was destroyed without computing a sum, and its block must come back all the
    // same.
    EXPECT_EQ(tracking->live(), 0);
    EXPECT_EQ(tracking->frees(), 2);

    // With the allocator refusing, the constructor itself must throw, so no half-built builder
    // comes into being.
    tracking->setFailing(true);
    EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { Crypto::MD5Builder refused(allocator); }));
    tracking->setFailing(false);
}

} // namespace
