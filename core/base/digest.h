// SHA-256 digests in lower-case hexadecimal: of bytes in memory, of data given in pieces,
// and of a file read in 1 MiB chunks (files of any size without holding them whole).
#pragma once
#include <memory>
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

}  // namespace orva
