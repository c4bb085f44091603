/*
 * Implements SHA-256 as a streaming TSha256 that buffers partial 64-byte blocks and hands each
 * full block to a single compression function. That function is chosen once per process: either
 * the portable rounds or the x86 SHA instructions. THmacSha256 precomputes the chaining states
 * after the inner and outer key pad blocks, and AfterKeyBlock resumes hashing from them, so each
 * MAC skips those two compressions. Pbkdf2HmacSha256 chains MACs and uses MacOfDigest for every
 * round after the first. Secret intermediates are overwritten with SecureWipe before they go out
 * of scope.
 */
#include "platform/Sha256.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr uint32_t InitialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Callers pass only counts from 2 to 25, so neither shift reaches 32.
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t LoadBigEndian(const uint8_t *p)
{
    // Example: the bytes 01 02 03 04 give 0x01020304.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void StoreBigEndian(uint32_t v, uint8_t *p)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void StoreState(const std::array<uint32_t, 8> &state, uint8_t *out)
{
    // Writes the eight words as 32 big-endian bytes, which is the digest layout.
    for (size_t i = 0; i < state.size(); ++i)
        StoreBigEndian(state[i], out + 4 * i);
}

// The last block of a message of 64 + 32 bytes whose first block went into the state
// already: the 32 bytes, the end marker and the length in bits (768).
void FillDigestBlock(const uint8_t *digest, uint8_t *block)
{
    std::memcpy(block, digest, 32);
    block[32] = 0x80;
    std::memset(block + 33, 0, 64 - 33);
    // Bytes 33 to 63 were zeroed first, so the 64-bit length field in bytes 56 to 63 holds only
    // this nonzero byte.
    block[62] = 0x03; // 768 = 0x0300
}

} // namespace

void Sha256CompressPortable(uint32_t *state, const uint8_t *block)
{
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBigEndian(block + 4 * t);
    // Each schedule word from 16 to 63 mixes four earlier words, which turns a block's 16 input
    // words into 64.
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = h + S1 + ch + RoundConstants[t] + w[t];
        const uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = S0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adds each working variable back into the incoming state. This feed-forward is what chains
    // one block to the next.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

bool Sha256HaveShaExtensions()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 1 reports SSSE3 and SSE4.1, which the shuffles and blends need. Leaf 7, subleaf 0,
    // reports the SHA instructions. If either query fails, the answer is no.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = ecx & bit_SSSE3, sse41 = ecx & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    return ssse3 && sse41 && (ebx & bit_SHA);
}

// The same rounds with the SHA instructions: sha256rnds2 runs two rounds on the state
// held as the register pair ABEF / CDGH, sha256msg1 and sha256msg2 extend the schedule
// four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256CompressShaExtensions(uint32_t *state, const uint8_t *block)
{
    // Each 32-bit word of the block is big-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // A B C D / E F G H in memory -> ABEF / CDGH.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    dcba = _mm_shuffle_epi32(dcba, 0xB1);
    hgfe = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
    // The values from before the rounds are kept for the feed-forward addition at the end.
    const __m128i abefBefore = abef, cdghBefore = cdgh;

    __m128i w[16]; // the schedule, four words each
    // Each pass builds four schedule words and runs four rounds, so 16 passes cover all 64. For
    // example, pass i = 4 yields words 16 to 19 from words 0 to 15.
    for (int i = 0; i < 16; ++i) {
        if (i < 4) {
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i)), byteSwap);
        } else {
            // W[t-16] + s0(W[t-15]), + W[t-7], + s1(W[t-2]).
            __m128i x = _mm_sha256msg1_epu32(w[i - 4], w[i - 3]);
            x = _mm_add_epi32(x, _mm_alignr_epi8(w[i - 1], w[i - 2], 4));
            w[i] = _mm_sha256msg2_epu32(x, w[i - 1]);
        }
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(RoundConstants + 4 * i));
        const __m128i wk = _mm_add_epi32(w[i], k);
        // sha256rnds2 reads only the low two words of wk, so the second call gets the upper two
        // moved down. The two registers swap roles between the calls.
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
        abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);

    // ABEF / CDGH -> A B C D / E F G H.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    // The state is stored back in the A to H order that the portable code uses, so either function
    // can continue the other's state.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

TSha256::TSha256() { Reset(); }

TSha256::~TSha256() { SecureWipe(buffer_.data(), buffer_.size()); }

void TSha256::Reset()
{
    std::copy(std::begin(InitialState), std::end(InitialState), state_.begin());
    buffered_ = 0;
    bytes_ = 0;
}

void TSha256::Compress(TState &state, const uint8_t *block)
{
    // Chosen once: the processor's SHA instructions where it has them (a quarter of the
    // time of the portable rounds).
    static const auto compress = Sha256HaveShaExtensions() ? Sha256CompressShaExtensions : Sha256CompressPortable;
    compress(state.data(), block);
}

void TSha256::Update(const void *data, size_t size)
{
    const auto *p = static_cast<const uint8_t *>(data);
    bytes_ += size;
    // Example: with 60 bytes buffered and 10 given, 4 bytes complete the block, which is
    // compressed, and the other 6 start a new buffer.
    if (buffered_ > 0) {
        const size_t n = std::min(size, BlockBytes - buffered_);
        std::memcpy(buffer_.data() + buffered_, p, n);
        buffered_ += n;
        p += n;
        size -= n;
        if (buffered_ < BlockBytes)
            return;
        Compress(state_, buffer_.data());
        buffered_ = 0;
    }
    // Whole blocks are compressed straight from the caller's memory without being copied.
    for (; size >= BlockBytes; p += BlockBytes, size -= BlockBytes)
        Compress(state_, p);
    if (size > 0) {
        std::memcpy(buffer_.data(), p, size);
        buffered_ = size;
    }
}

TSha256Digest TSha256::Final()
{
    const uint64_t bits = bytes_ * 8;
    // Update never leaves a full buffer, so there is always room for the end marker.
    buffer_[buffered_++] = 0x80;
    // The last 8 bytes must hold the bit length. With 56 bytes buffered, the marker makes 57, so
    // this block is zero-padded and compressed, and the length goes in a fresh block. With 55
    // bytes, the marker makes 56 and everything fits.
    if (buffered_ > BlockBytes - 8) {
        std::memset(buffer_.data() + buffered_, 0, BlockBytes - buffered_);
        Compress(state_, buffer_.data());
        buffered_ = 0;
    }
    std::memset(buffer_.data() + buffered_, 0, BlockBytes - 8 - buffered_);
    for (int i = 0; i < 8; ++i)
        buffer_[BlockBytes - 1 - i] = uint8_t(bits >> (8 * i));
    Compress(state_, buffer_.data());
    TSha256Digest digest;
    StoreState(state_, digest.data());
    // After the reset the object hashes a new message from the plain initial state, even if it
    // began from a key state through AfterKeyBlock.
    Reset();
    return digest;
}

TSha256 TSha256::AfterKeyBlock(const TState &state)
{
    TSha256 h;
    h.state_ = state;
    // Counting the pad block in bytes_ makes Final encode the length of the pad block plus the
    // data, as the inner and outer HMAC hashes require.
    h.bytes_ = BlockBytes;
    return h;
}

TSha256Digest TSha256::Hash(const void *data, size_t size)
{
    TSha256 h;
    h.Update(data, size);
    return h.Final();
}

THmacSha256::THmacSha256(const void *key, size_t keySize)
{
    // A key longer than a block is replaced by its hash; a shorter one is padded with zeros.
    std::array<uint8_t, TSha256::BlockBytes> block{};
    // A key of exactly 64 bytes is used as it is. Only longer keys are hashed down to 32 bytes,
    // with the rest of the block left zero.
    if (keySize > block.size()) {
        const TSha256Digest k = TSha256::Hash(key, keySize);
        std::memcpy(block.data(), k.data(), k.size());
    } else if (keySize > 0) {
        std::memcpy(block.data(), key, keySize);
    }
    std::array<uint8_t, TSha256::BlockBytes> pad;
    for (size_t i = 0; i < pad.size(); ++i)
        pad[i] = block[i] ^ 0x36;
    std::copy(std::begin(InitialState), std::end(InitialState), inner_.begin());
    // Each pad state is one compression away from the initial state. Mac and MacOfDigest copy it
    // instead of compressing the pad again on every call.
    TSha256::Compress(inner_, pad.data());
    for (size_t i = 0; i < pad.size(); ++i)
        pad[i] = block[i] ^ 0x5c;
    std::copy(std::begin(InitialState), std::end(InitialState), outer_.begin());
    TSha256::Compress(outer_, pad.data());
    SecureWipe(block.data(), block.size());
    SecureWipe(pad.data(), pad.size());
}

THmacSha256::~THmacSha256()
{
    SecureWipe(inner_.data(), sizeof inner_);
    SecureWipe(outer_.data(), sizeof outer_);
}

TSha256Digest THmacSha256::Mac(const void *data, size_t size) const
{
    TSha256 h = TSha256::AfterKeyBlock(inner_);
    h.Update(data, size);
    const TSha256Digest innerDigest = h.Final();
    // The outer hash covers the 32-byte inner digest, which follows the outer pad block.
    h = TSha256::AfterKeyBlock(outer_);
    h.Update(innerDigest.data(), innerDigest.size());
    return h.Final();
}

void THmacSha256::MacOfDigest(const uint8_t *in, uint8_t *out) const
{
    if (!in || !out)
        return;
    uint8_t block[TSha256::BlockBytes];
    // The method works on a copy of each pad state, so it stays const. in is consumed into block
    // before out is written, so in and out may be the same buffer, as PBKDF2 passes them.
    TSha256::TState state = inner_;
    FillDigestBlock(in, block);
    TSha256::Compress(state, block);
    // The inner digest overwrites the first 32 bytes of block and is then wrapped in the padding
    // for the outer hash.
    StoreState(state, block); // the inner digest, in place
    FillDigestBlock(block, block);
    state = outer_;
    TSha256::Compress(state, block);
    StoreState(state, out);
    SecureWipe(block, sizeof block);
}

bool Pbkdf2HmacSha256(const void *password, size_t passwordSize, const void *salt, size_t saltSize,
                      uint32_t iterations, uint8_t *out, size_t outSize)
{
    if (iterations == 0)
        return false;
    const THmacSha256 prf(password, passwordSize);
    const auto *saltBytes = static_cast<const uint8_t *>(salt);
    // The message is the salt followed by 4 bytes that hold the big-endian block index, rewritten
    // at offset saltSize on each pass.
    std::vector<uint8_t> message(saltBytes, saltBytes + saltSize);
    message.resize(saltSize + 4);
    // Each block yields up to 32 bytes. For an outSize of 40, block 1 gives 32 bytes and block 2
    // gives the last 8.
    for (uint32_t blockIndex = 1; outSize > 0; ++blockIndex) {
        // U1 = PRF(P, S || INT(i)); T = U1 ^ U2 ^ ... ^ Uc.
        StoreBigEndian(blockIndex, message.data() + saltSize);
        TSha256Digest u = prf.Mac(message.data(), message.size());
        TSha256Digest t = u;
        // Rounds 2 through iterations each MAC the previous U in place and fold it into T. A
        // single iteration gives T = U1.
        for (uint32_t round = 1; round < iterations; ++round) {
            prf.MacOfDigest(u.data(), u.data());
            for (size_t k = 0; k < t.size(); ++k)
                t[k] ^= u[k];
        }
        const size_t n = std::min(outSize, t.size());
        std::memcpy(out, t.data(), n);
        out += n;
        outSize -= n;
        SecureWipe(u.data(), u.size());
        SecureWipe(t.data(), t.size());
    }
    SecureWipe(message.data(), message.size());
    return true;
}

void SecureWipe(void *data, size_t size)
{
    // explicit_bzero is kept even when the memory is never read again. A null pointer or a zero
    // size does nothing.
    if (data && size > 0)
        explicit_bzero(data, size);
}

bool ConstantTimeEqual(const void *a, const void *b, size_t size)
{
    const auto *x = static_cast<const uint8_t *>(a);
    const auto *y = static_cast<const uint8_t *>(b);
    volatile uint8_t diff = 0;
    // Every byte is visited and the differences accumulate through OR, so the loop length depends
    // only on size. A size of 0 gives true.
    for (size_t i = 0; i < size; ++i)
        diff = diff | (x[i] ^ y[i]);
    return diff == 0;
}
