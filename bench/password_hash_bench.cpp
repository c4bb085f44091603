// The password check of the lock dialog, on the user-interface thread: PBKDF2 with
// HMAC-SHA-256 over the 120000 rounds a stored value holds, ours against libcrypto's
// in the same run (the same password, salt and length).
//  - BM_Pbkdf2Ours: platform/Sha256 (two compressions a round, the processor's SHA
//    instructions where it has them).
//  - BM_Pbkdf2Libcrypto (reference): PKCS5_PBKDF2_HMAC.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include "bench/support/BenchRatios.h"
#include "platform/Sha256.h"

namespace {

const std::string Password = "dj set";
const uint8_t Salt[16] = {0x3a, 0x91, 0x05, 0xc7, 0x6e, 0x22, 0xd4, 0x18, 0x7b, 0xe0, 0x49, 0x93, 0x0f, 0xa6, 0x51, 0xbc};

int Rounds() { return zorvex::bench::SmokeRun() ? 10 : 120000; }

void BM_Pbkdf2Ours(benchmark::State &state)
{
    uint8_t key[32];
    for (auto _ : state) {
        Pbkdf2HmacSha256(Password.data(), Password.size(), Salt, sizeof Salt, uint32_t(Rounds()), key, sizeof key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_Pbkdf2Ours)->Unit(benchmark::kMillisecond);

void BM_Pbkdf2Libcrypto(benchmark::State &state)
{
    uint8_t key[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(Password.data(), int(Password.size()), Salt, sizeof Salt, Rounds(), EVP_sha256(),
                          int(sizeof key), key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_Pbkdf2Libcrypto)->Unit(benchmark::kMillisecond);

} // namespace
