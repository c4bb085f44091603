// Text in a named 8-bit or multi-byte encoding ("ISO-8859-15", "KOI8-R", "Shift_JIS")
// turned into UTF-8, through the C library's converters.
//
// The XML parser keeps one decoder for the encoding its document declares and hands it
// the document's text run by run. Threading: one decoder is used by one thread at a time.
#pragma once

#include <string>
#include <string_view>

class TTextDecoder {
public:
    // A decoder for Encoding (any name the C library knows, in any case); Valid() is
    // false when it knows none by that name.
    explicit TTextDecoder(const std::string &Encoding);
    ~TTextDecoder();
    TTextDecoder(const TTextDecoder &) = delete;
    TTextDecoder &operator=(const TTextDecoder &) = delete;

    bool Valid() const;
    const std::string &Encoding() const { return encoding_; }
    // Appends Source as UTF-8 to Dest. A byte sequence the encoding does not define, or
    // one cut off at the end of Source, becomes U+FFFD and decoding goes on after it.
    void Decode(std::string_view Source, std::string &Dest);

private:
    std::string encoding_;
    void *handle_; // iconv_t; (iconv_t)-1 when the name is unknown
};
