// Salted password hashes for the user lock, so that the settings never hold the
// password itself. A stored value reads "pbkdf2-sha256$<iterations>$<salt>$<hash>",
// salt and hash in lower-case hexadecimal (PBKDF2 with HMAC-SHA-256, platform/Sha256).
//
// Threading: any thread; no shared state.
#pragma once

#include <string>
#include <string_view>

// A new hash of the password with a fresh random salt; "" when no random salt could be
// had (the caller then keeps its old value).
std::string HashPassword(std::string_view password);
// Whether a stored value has the hash form (anything else is an old clear text).
bool IsPasswordHash(std::string_view stored);
// Whether the password matches the stored hash; the comparison takes the same time
// wherever the first difference lies. False for a value that is not a hash.
bool CheckPassword(std::string_view password, std::string_view storedHash);
// Overwrites a string's bytes before it is freed or reused.
void WipeString(std::string &text);
