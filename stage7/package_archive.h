// The ZIP container of a runtime package, read (libzip) and written (our own writer over
// zlib) in memory.
//
// Layout: exactly two entries, "manifest.json" then "project.ruzi", both deflated at
// level 9; no folder entries, no encryption, no symbolic links. Entry names are never
// turned into paths: only these two fixed names are ever used.
//
// Reading works on the bytes of the whole file, already in memory (one read, so checks,
// hashing and parsing see the same bytes). Before anything is inflated the directory is
// checked entry by entry (encryption flag, Unix symlink type, declared size, running total,
// compression ratio); then the names are counted by index (duplicates are possible, so no
// lookup by name); then each entry is inflated up to its declared size plus one byte: more,
// fewer, a CRC mismatch or broken deflate data is a damaged entry.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orva {

struct PackageEntries {
    std::string manifest;  // raw bytes of "manifest.json"
    std::string project;   // raw bytes of "project.ruzi"
};

// What reading did, filled in as it goes (also when it raises).
struct ArchiveReadStats {
    std::uint64_t bytes_inflated = 0;
};

// Steps from the size limit to the CRC check; raises RuntimePackageError with the message
// of the first failing step.
PackageEntries read_package_archive(std::string_view archive, ArchiveReadStats* stats = nullptr);

// A ZIP of the given entries in order, deflated at level 9, each a regular file (0644)
// stamped with the build time, names flagged UTF-8. Raises RuntimePackageError.
std::string write_package_archive(const std::vector<std::pair<std::string, std::string_view>>& entries);

}  // namespace orva
