// Stored password hashes stay what they were when libcrypto made them: a value made with
// libcrypto checks with ours, and ours checks with libcrypto.
#include "platform/PasswordHash.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <string>
#include <vector>

namespace {

// Reads pairs of hex digits into bytes; an odd trailing digit is dropped, and a pair that
// from_chars cannot parse gives 0.
std::vector<unsigned char> FromHex(const std::string &hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned v = 0;
        std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
        out.push_back(static_cast<unsigned char>(v));
    }
    return out;
}

// Derives a 32-byte PBKDF2-HMAC-SHA256 key with libcrypto directly, as the reference for the code
// under test; PKCS5_PBKDF2_HMAC returns 1 on success.
std::vector<unsigned char> LibcryptoDerive(const std::string &password, const std::vector<unsigned char> &salt,
                                           int iterations)
{
    std::vector<unsigned char> hash(32);
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()), iterations,
                                EVP_sha256(), int(hash.size()), hash.data()),
              1);
    return hash;
}

} // namespace

TEST(PasswordHashLibcrypto, AValueLibcryptoMadeChecksWithOurs)
{
    // The passwords cover ASCII, empty, multi-byte UTF-8 and 100 bytes, which is longer than
    // SHA-256's 64-byte block, so HMAC must hash the key first.
    for (const std::string &password : {std::string("secret"), std::string(), std::string("dj set \xc3\xa9t\xc3\xa9"),
                                       std::string(100, 'x')}) {
        std::vector<unsigned char> salt(16);
        // Each round uses a fresh random 16-byte salt.
        ASSERT_EQ(RAND_bytes(salt.data(), int(salt.size())), 1);
        const int iterations = 1000;
        const std::vector<unsigned char> hash = LibcryptoDerive(password, salt, iterations);
        // The layout is the scheme, iteration count, salt hex and hash hex, joined by '$'.
        const std::string stored = "pbkdf2-sha256$" + std::to_string(iterations) + "$" +
                                   zorvex::test::hexText(salt.data(), salt.size()) + "$" + zorvex::test::hexText(hash.data(), hash.size());
        EXPECT_TRUE(IsPasswordHash(stored)) << stored;
        EXPECT_TRUE(CheckPassword(password, stored)) << "password of " << password.size() << " bytes";
        // One extra character must fail the check.
        EXPECT_FALSE(CheckPassword(password + "!", stored));
    }
}

TEST(PasswordHashLibcrypto, OurValueChecksWithLibcryptoInTheStoredLayout)
{
    const std::string password = "PLOVER";
    // HashPassword picks its own salt, so the test reads it back out of the string.
    const std::string stored = HashPassword(password);
    // "pbkdf2-sha256$120000$<32 hex digits of salt>$<64 hex digits of hash>", lower case.
    const std::string prefix = "pbkdf2-sha256$120000$";
    ASSERT_EQ(stored.substr(0, prefix.size()), prefix) << stored;
    const std::string saltHex = stored.substr(prefix.size(), 32);
    // The 21-character prefix, 32 salt digits, one '$' and 64 hash digits make 118 characters.
    ASSERT_EQ(stored.size(), prefix.size() + 32 + 1 + 64) << stored;
    ASSERT_EQ(stored[prefix.size() + 32], '$') << stored;
    const std::string hashHex = stored.substr(prefix.size() + 33);
    // Only lower-case hex digits and the separator may follow the prefix.
    EXPECT_EQ(stored.find_first_not_of("0123456789abcdef$", prefix.size()), std::string::npos) << stored;

    // Recomputing with libcrypto from the parsed salt at 120000 iterations must reproduce the
    // stored hash digits.
    const std::vector<unsigned char> expected = LibcryptoDerive(password, FromHex(saltHex), 120000);
    EXPECT_EQ(hashHex, zorvex::test::hexText(expected.data(), expected.size()));
}
