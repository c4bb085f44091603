/*
 * Turns a password into its stored text and checks a password against that text. HashPassword
 * takes a fresh salt from the kernel, runs PBKDF2 on it and writes the scheme, iteration count,
 * salt and hash as fields split by '$'. CheckPassword reads those fields back with Parse and
 * derives again with the stored salt and count. Both wipe the derived bytes once they are done
 * with them.
 */
#include "platform/PasswordHash.h"

#include "platform/Sha256.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <vector>

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
// A check costs a few tens of milliseconds on the user-interface thread, which a lock
// dialog can afford; stored values keep their own count, so it can grow later.
constexpr int kIterations = 120000;
// The highest count accepted from a stored value, so a stored value cannot make one check run
// without bound.
constexpr int kMaxIterations = 10000000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

std::string Hex(const unsigned char *data, size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

bool FromHex(std::string_view hex, std::vector<unsigned char> &out)
{
    // Empty and odd-length text fails. from_chars in base 16 also takes upper-case digits, so
    // "0AFF" reads back as {0x0a, 0xff} just as "0aff" does.
    if (hex.empty() || hex.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
        if (ec != std::errc() || end != hex.data() + i + 2)
            return false;
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

struct TParsed {
    int iterations = 0;
    std::vector<unsigned char> salt, hash;
};

bool Parse(std::string_view stored, TParsed &p)
{
    std::array<std::string_view, 4> fields;
    for (size_t f = 0; f < fields.size(); ++f) {
        const size_t sep = stored.find('$');
        // The first three fields must each end at a '$' and the last must have none, so exactly
        // four fields pass. "a$b$c" fails at the third field, and "a$b$c$d$e" fails at the fourth.
        if ((sep == std::string_view::npos) != (f == fields.size() - 1))
            return false;
        fields[f] = stored.substr(0, sep);
        if (sep != std::string_view::npos)
            stored.remove_prefix(sep + 1);
    }
    if (fields[0] != kScheme)
        return false;
    // The whole field must be digits, with no sign or space, and must lie from 1 to
    // kMaxIterations.
    const auto [end, ec] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), p.iterations);
    if (ec != std::errc() || end != fields[1].data() + fields[1].size() || p.iterations < 1 ||
        p.iterations > kMaxIterations)
        return false;
    // The salt may have any non-zero length, but the hash must be exactly 32 bytes.
    return FromHex(fields[2], p.salt) && FromHex(fields[3], p.hash) && p.hash.size() == kHashBytes;
}

bool Derive(std::string_view password, const std::vector<unsigned char> &salt, int iterations,
            std::array<unsigned char, kHashBytes> &out)
{
    return Pbkdf2HmacSha256(password.data(), password.size(), salt.data(), salt.size(),
                            static_cast<uint32_t>(iterations), out.data(), out.size());
}

// The kernel's random source; false when it cannot give enough bytes.
bool RandomBytes(unsigned char *out, size_t size)
{
    while (size > 0) {
        // getrandom may give fewer bytes than asked or be interrupted, so the loop asks again for
        // the rest.
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

std::string HashPassword(std::string_view password)
{
    std::vector<unsigned char> salt(kSaltBytes);
    if (!RandomBytes(salt.data(), salt.size()))
        return {};
    std::array<unsigned char, kHashBytes> hash{};
    if (!Derive(password, salt, kIterations, hash))
        return {};
    // The result is "pbkdf2-sha256$120000$", then 32 hex digits of salt, a '$' and 64 hex digits
    // of hash.
    std::string out = std::string(kScheme) + "$" + std::to_string(kIterations) + "$" +
                      Hex(salt.data(), salt.size()) + "$" + Hex(hash.data(), hash.size());
    SecureWipe(hash.data(), hash.size());
    return out;
}

bool IsPasswordHash(std::string_view stored)
{
    TParsed p;
    return Parse(stored, p);
}

bool CheckPassword(std::string_view password, std::string_view storedHash)
{
    TParsed p;
    if (!Parse(storedHash, p))
        return false;
    std::array<unsigned char, kHashBytes> hash{};
    const bool ok = Derive(password, p.salt, p.iterations, hash) &&
                    ConstantTimeEqual(hash.data(), p.hash.data(), kHashBytes);
    SecureWipe(hash.data(), hash.size());
    return ok;
}

void WipeString(std::string &text)
{
    // clear only shortens the string and leaves the old bytes in its buffer, so they are
    // overwritten first.
    if (!text.empty())
        SecureWipe(text.data(), text.size());
    text.clear();
}
