// SHA-256 digests in lower-case hexadecimal: of bytes in memory, of data given in pieces,
// and of a file read in 1 MiB chunks (files of any size without holding them whole);
// hexadecimal text, PBKDF2-HMAC-SHA256 and a constant-time comparison.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orva {

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // Lower-case hexadecimal digest of everything given; the object is spent afterwards.
    std::string hex();
private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view bytes);
// Raises IoError when the file cannot be opened or read.
std::string sha256_file(const std::string& path);

// Lower-case hexadecimal of bytes.
std::string hex_lower(std::string_view bytes);
// The bytes of hexadecimal text (either case, even length, nothing else); nullopt otherwise.
std::optional<std::string> hex_decode(std::string_view text);

// PBKDF2-HMAC-SHA256 of the password's bytes; raises orva::Error when OpenSSL fails or the
// iteration count is not positive.
std::string pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, int iterations,
                               std::size_t length = 32);
// Equal length and equal bytes, in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace orva
