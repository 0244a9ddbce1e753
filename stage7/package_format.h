// Limits and the error kind of the runtime package ".orvarun".
#pragma once
#include <cstdint>

#include "core/base/errors.h"

namespace orva {

inline constexpr const char* RUNTIME_PACKAGE_FORMAT = "ORVA-RUNTIME-PACKAGE";
inline constexpr int RUNTIME_PACKAGE_VERSION = 1;
inline constexpr const char* RUNTIME_EXTENSION = ".orvarun";

inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 134217728;            // the package file
inline constexpr std::uint64_t MAX_ENTRY_BYTES = 100663296;              // one entry, uncompressed
inline constexpr std::uint64_t MAX_TOTAL_UNCOMPRESSED_BYTES = 134217728; // all entries
inline constexpr std::uint64_t MAX_COMPRESSION_RATIO = 200;              // size over compressed size

inline constexpr const char* MANIFEST_ENTRY = "manifest.json";
inline constexpr const char* PROJECT_ENTRY = "project.ruzi";

// Every refusal of a package or of the installed-program store; the Spanish message is
// shown to the user unchanged.
class RuntimePackageError : public ValueError { using ValueError::ValueError; };

}  // namespace orva
