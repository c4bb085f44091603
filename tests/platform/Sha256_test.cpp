// Our SHA-256, HMAC-SHA-256 and PBKDF2 against the published test vectors, and against
// libcrypto on inputs of every awkward length.
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Renders a digest as text through the shared test helper so it can be compared with the expected
// strings.
std::string Hex(const TSha256Digest &d) { return zorvex::test::hexText(d.data(), d.size()); }

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Keeps the low 8 bits of each draw; with a fixed seed, every run feeds the same inputs, so a
// failure repeats.
std::vector<uint8_t> RandomBytes(std::mt19937 &rng, size_t n)
{
    std::vector<uint8_t> out(n);
    for (uint8_t &b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

} // namespace

TEST(Sha256, PublishedVectorsWholeAndInPieces)
{
    struct TCase {
        std::string message;
        const char *digest;
    };
    const TCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Repeat('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const TCase &c : cases) {
        // Keeps at most 20 characters of the message in failure output, which matters for the
        // million-byte case.
        const std::string label = c.message.substr(0, 20) + " (" + std::to_string(c.message.size()) + " bytes)";
        EXPECT_EQ(Hex(TSha256::Hash(c.message.data(), c.message.size())), c.digest) << label;
        // Pieces that straddle the block ends in every way the buffering can meet them.
        for (size_t piece : {1u, 7u, 63u, 64u, 65u, 1000u}) {
            TSha256 h;
            // Feeds consecutive slices of the given size, and the last one gets whatever is left:
            // "abc" in pieces of 7 is one Update of 3 bytes. For the empty message the loop never
            // runs, so Final is called on a fresh object.
            for (size_t at = 0; at < c.message.size(); at += piece)
                h.Update(c.message.data() + at, std::min(piece, c.message.size() - at));
            EXPECT_EQ(Hex(h.Final()), c.digest) << label << " fed in pieces of " << piece;
        }
    }
}

TEST(Sha256, AgreesWithLibcryptoAroundThePaddingBoundaries)
{
    std::mt19937 rng(42);
    // Reusing one object across all sizes checks that reset as well: a leftover from the previous
    // message would change every later digest.
    TSha256 reused; // Final starts the object afresh
    // Sizes 0 to 300 cover each place the 0x80 byte and the 8-byte length land, e.g. 55 bytes
    // still pad within one block while 56 need a second.
    for (size_t size = 0; size <= 300; ++size) {
        const std::vector<uint8_t> message = RandomBytes(rng, size);
        uint8_t expected[32];
        unsigned length = 0;
        // EVP_Digest returns 1 on success and sets length to the digest size, 32 for SHA-256.
        ASSERT_EQ(EVP_Digest(message.data(), message.size(), expected, &length, EVP_sha256(), nullptr), 1);
        reused.Update(message.data(), message.size());
        EXPECT_EQ(Hex(reused.Final()), zorvex::test::hexText(expected, length)) << size << " bytes";
    }
}

// The hashes above run on the processor's SHA instructions where it has them; the
// portable rounds must give the same states block for block.
TEST(Sha256, PortableAndShaInstructionRoundsAgree)
{
    if (!Sha256HaveShaExtensions())
        GTEST_SKIP() << "this processor has no SHA instructions: the vectors tested the portable rounds";
    std::mt19937 rng(11);
    for (int n = 0; n < 1000; ++n) {
        uint32_t portable[8], extensions[8];
        for (int i = 0; i < 8; ++i)
            portable[i] = extensions[i] = static_cast<uint32_t>(rng());
        const std::vector<uint8_t> block = RandomBytes(rng, 64);
        // Each call compresses one 64-byte block into the eight state words in place.
        Sha256CompressPortable(portable, block.data());
        Sha256CompressShaExtensions(extensions, block.data());
        ASSERT_EQ(std::vector<uint32_t>(portable, portable + 8), std::vector<uint32_t>(extensions, extensions + 8))
            << "block " << n;
    }
}

TEST(HmacSha256, Rfc4231Cases)
{
    struct TCase {
        std::string key, data;
        const char *mac; // case 5 gives only the first 128 bits
    };
    // Case 4's key is the bytes 1 through 25.
    std::string key4;
    for (int i = 1; i <= 25; ++i)
        key4 += static_cast<char>(i);
    const TCase cases[] = {
        {Repeat('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Repeat('\xaa', 20), Repeat('\xdd', 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, Repeat('\xcd', 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Repeat('\x0c', 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {Repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Repeat('\xaa', 131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    int number = 1;
    for (const TCase &c : cases) {
        const THmacSha256 hmac(c.key.data(), c.key.size());
        const std::string mac = Hex(hmac.Mac(c.data.data(), c.data.size()));
        // Compares only as many hex digits as the expected string has: 32 digits (128 bits) for
        // the truncated case, the full 64 for the others.
        EXPECT_EQ(mac.substr(0, std::string(c.mac).size()), c.mac) << "RFC 4231 case " << number;
        ++number;
    }
}

TEST(HmacSha256, TheDigestShortcutIsTheFullMac)
{
    // A PBKDF2 round MACs the previous 32-byte MAC through the two-compression shortcut.
    std::mt19937 rng(7);
    // Covers an empty key, a key of exactly one 64-byte block, and keys longer than a block, which
    // HMAC hashes down first.
    for (size_t keySize : {0u, 1u, 32u, 64u, 65u, 200u}) {
        const std::vector<uint8_t> key = RandomBytes(rng, keySize);
        const std::vector<uint8_t> message = RandomBytes(rng, 32);
        const THmacSha256 hmac(key.data(), key.size());
        uint8_t shortcut[32];
        // MacOfDigest takes no length: its input is always a 32-byte digest.
        hmac.MacOfDigest(message.data(), shortcut);
        EXPECT_EQ(zorvex::test::hexText(shortcut, 32), Hex(hmac.Mac(message.data(), message.size()))) << "key of " << keySize;
    }
}

TEST(Pbkdf2HmacSha256, PublishedVectors)
{
    struct TCase {
        std::string password, salt;
        uint32_t iterations;
        const char *key; // 64 bytes: two blocks of output
    };
    const TCase cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const TCase &c : cases) {
        // 64 bytes are two 32-byte output blocks, so the block counter goes past 1.
        uint8_t key[64];
        ASSERT_TRUE(Pbkdf2HmacSha256(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(),
                                     c.iterations, key, sizeof key));
        EXPECT_EQ(zorvex::test::hexText(key, sizeof key), c.key) << c.password << " / " << c.salt << " / " << c.iterations;
    }
    uint8_t key[32];
    // A round count of zero is refused with false.
    EXPECT_FALSE(Pbkdf2HmacSha256("p", 1, "s", 1, 0, key, sizeof key)) << "zero rounds derive nothing";
}

TEST(Pbkdf2HmacSha256, AgreesWithLibcrypto)
{
    std::mt19937 rng(3);
    struct TCase {
        size_t password, salt, out;
        int iterations;
    };
    // Empty and longer-than-a-block passwords, empty salts, outputs that end inside a block.
    const TCase cases[] = {{0, 16, 32, 3}, {8, 0, 32, 2}, {64, 16, 20, 5}, {65, 16, 33, 4},
                           {200, 100, 96, 2}, {12, 16, 32, 1000}};
    // E.g. {65, 16, 33, 4}: a password one byte past a block and 33 bytes out, one full block plus
    // one byte of a second.
    for (const TCase &c : cases) {
        const std::vector<uint8_t> password = RandomBytes(rng, c.password);
        const std::vector<uint8_t> salt = RandomBytes(rng, c.salt);
        std::vector<uint8_t> ours(c.out), theirs(c.out);
        ASSERT_TRUE(Pbkdf2HmacSha256(password.data(), password.size(), salt.data(), salt.size(),
                                     uint32_t(c.iterations), ours.data(), ours.size()));
        // PKCS5_PBKDF2_HMAC takes int lengths and returns 1 on success.
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password.data()), int(password.size()),
                                    salt.data(), int(salt.size()), c.iterations, EVP_sha256(), int(theirs.size()),
                                    theirs.data()),
                  1);
        EXPECT_EQ(zorvex::test::hexText(ours.data(), ours.size()), zorvex::test::hexText(theirs.data(), theirs.size()))
            << "password " << c.password << " bytes, salt " << c.salt << ", " << c.iterations << " rounds, "
            << c.out << " bytes out";
    }
}

TEST(ConstantTimeEqual, ComparesEveryByte)
{
    const uint8_t a[4] = {1, 2, 3, 4};
    const uint8_t b[4] = {1, 2, 3, 5};
    EXPECT_TRUE(ConstantTimeEqual(a, a, 4));
    EXPECT_FALSE(ConstantTimeEqual(a, b, 4)) << "a difference in the last byte";
    // Over the first three bytes the arrays match; the difference sits only in the fourth.
    EXPECT_TRUE(ConstantTimeEqual(a, b, 3));
}
