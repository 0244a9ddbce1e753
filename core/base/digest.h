// SHA-256 digests in lower-case hexadecimal: of bytes in memory and of a file read in
// 1 MiB chunks (files of any size without holding them whole).
#pragma once
#include <string>
#include <string_view>

namespace orva {

std::string sha256_hex(std::string_view bytes);
// Raises IoError when the file cannot be opened or read.
std::string sha256_file(const std::string& path);

}  // namespace orva
