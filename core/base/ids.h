// Record ids, tokens and secure random bytes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orva {

// Upper-case prefix, "_" and the first `digits` upper-case hex digits of a random UUID:
// 12 for objects and screens, 10 for DEV, ALM, EXP, ..., 8 for GRP.
std::string new_prefixed_id(std::string_view prefix, int digits);
// `digits` lower-case hex digits of a random UUID (gallery items).
std::string random_hex_lower(int digits);

// Bytes from OpenSSL's secure random source; raises orva::Error on failure.
std::string secure_random_bytes(std::size_t count);
// URL-safe Base64 without "=" padding.
std::string urlsafe_b64(std::string_view bytes);

}  // namespace orva
