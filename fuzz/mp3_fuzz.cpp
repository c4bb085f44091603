// The MP3 front end over arbitrary file bytes: Open, the length, and reads at the
// start, inside and past the end.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "media/decoders/QORmp3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    char name[] = "/tmp/zorvex_mp3_fuzz_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return 0;
    const bool written = size == 0 || write(fd, data, size) == ssize_t(size);
    close(fd);
    if (written) {
        TDecoderMP3 d;
        if (d.Open(name)) {
            const int32_t len = d.GetLength();
            std::vector<uint8_t> buf(20000);
            // Past the end, in 64-bit arithmetic: a length near 2 GiB must not wrap.
            const int32_t past = int32_t(std::min<int64_t>(int64_t(len) + 4608, INT32_MAX));
            const int32_t positions[] = {0, len / 2 / 4 * 4, len > 4 ? len - 4 : 0, past};
            for (int32_t pos : positions)
                if (d.GetData(pos, buf.data(), int32_t(buf.size())) != int32_t(buf.size()))
                    __builtin_trap();
        }
        d.Close();
    }
    unlink(name);
    return 0;
}
