// SHA-256 (FIPS 180-4), HMAC-SHA-256 (RFC 2104) and PBKDF2 with HMAC-SHA-256 (RFC 8018),
// for the password hashes of the user lock. Our own, so that the program does not load
// a whole cryptography library at start for one key derivation.
//
// PBKDF2 runs its rounds with the key's inner and outer pad states worked out once:
// each round then costs two compressions, not four (the lock dialog runs 120000 of
// them on the user-interface thread).
//
// Threading: any thread; objects are not shared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using TSha256Digest = std::array<uint8_t, 32>;

class TSha256 {
public:
    static constexpr size_t BlockBytes = 64;
    static constexpr size_t DigestBytes = 32;

    TSha256();
    ~TSha256();
    TSha256(const TSha256 &) = default;
    TSha256 &operator=(const TSha256 &) = default;

    void Update(const void *data, size_t size);
    // The digest of everything given so far; the object starts afresh afterwards.
    TSha256Digest Final();
    static TSha256Digest Hash(const void *data, size_t size);

private:
    friend class THmacSha256;
    using TState = std::array<uint32_t, 8>;
    // One 64-byte block into the chaining state.
    static void Compress(TState &state, const uint8_t *block);
    void Reset();
    // A hash that goes on from a state one block into the message (an HMAC pad block).
    static TSha256 AfterKeyBlock(const TState &state);

    TState state_{};
    std::array<uint8_t, BlockBytes> buffer_{};
    size_t buffered_ = 0;
    uint64_t bytes_ = 0; // message length so far
};

class THmacSha256 {
public:
    THmacSha256(const void *key, size_t keySize);
    ~THmacSha256(); // the pad states are wiped
    THmacSha256(const THmacSha256 &) = delete;
    THmacSha256 &operator=(const THmacSha256 &) = delete;

    TSha256Digest Mac(const void *data, size_t size) const;
    // The MAC of a 32-byte message (a previous MAC): one compression for the inner hash
    // and one for the outer, the whole cost of a PBKDF2 round.
    void MacOfDigest(const uint8_t *in, uint8_t *out) const;

private:
    TSha256::TState inner_{}; // the state after the key XOR 0x36 block
    TSha256::TState outer_{}; // the state after the key XOR 0x5c block
};

// Derives outSize bytes. False for zero iterations (the caller's values are checked).
bool Pbkdf2HmacSha256(const void *password, size_t passwordSize, const void *salt, size_t saltSize,
                      uint32_t iterations, uint8_t *out, size_t outSize);

// One 64-byte block into an eight-word chaining state: the portable rounds, and the same
// with the processor's SHA instructions (only where Sha256HaveShaExtensions answers true).
// TSha256 picks one once; both are here so that tests can hold one against the other.
void Sha256CompressPortable(uint32_t *state, const uint8_t *block);
void Sha256CompressShaExtensions(uint32_t *state, const uint8_t *block);
bool Sha256HaveShaExtensions();

// Overwrites memory in a way the compiler may not drop.
void SecureWipe(void *data, size_t size);
// Compares in a time that does not depend on where the first difference lies.
bool ConstantTimeEqual(const void *a, const void *b, size_t size);
