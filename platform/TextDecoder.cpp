#include "platform/TextDecoder.h"

#include <cerrno>
#include <iconv.h>

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

} // namespace

TTextDecoder::TTextDecoder(const std::string &Encoding)
    : encoding_(Encoding), handle_(Encoding.empty() ? kNoConverter : iconv_open("UTF-8", Encoding.c_str()))
{
}

TTextDecoder::~TTextDecoder()
{
    if (Valid())
        iconv_close(static_cast<iconv_t>(handle_));
}

bool TTextDecoder::Valid() const
{
    return handle_ != kNoConverter;
}

void TTextDecoder::Decode(std::string_view Source, std::string &Dest)
{
    if (!Valid()) {
        Dest.append(Source.data(), Source.size());
        return;
    }
    const auto cd = static_cast<iconv_t>(handle_);
    // Each run starts in the encoding's initial shift state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(Source.data());
    size_t inLeft = Source.size();
    char buffer[1024];
    while (inLeft > 0) {
        char *out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = r == static_cast<size_t>(-1) ? errno : 0;
        Dest.append(buffer, static_cast<size_t>(out - buffer));
        if (error == E2BIG)
            continue;
        if (error == EILSEQ || error == EINVAL) {
            // Not a character of this encoding (or one cut off at the end): one
            // replacement for the byte, then on with the next.
            Dest += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else if (error != 0) {
            break;
        }
    }
    // A stateful encoding may owe a final sequence.
    char *out = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    Dest.append(buffer, static_cast<size_t>(out - buffer));
}
