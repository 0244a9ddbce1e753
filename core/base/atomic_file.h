// The one atomic file writer and the plain file reader.
//
// atomic_write_file: the temporary file is created in the target's folder (O_EXCL), written,
// fsync'd, renamed over the target, then the folder is fsync'd. On any failure the temporary
// file is removed, the target keeps its previous content and IoError is raised.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orva {

enum class TempNaming {
    Unique,       // "<target>.<random>.tmp"
    FixedSuffix,  // "<target><fixed_suffix>" (replaced if a stale one exists)
};

struct AtomicWriteOptions {
    TempNaming naming = TempNaming::Unique;
    std::string fixed_suffix = ".tmp";  // with TempNaming::FixedSuffix
    bool owner_only = false;    // file mode 0600 instead of 0644
    bool create_parents = true; // create missing folders (0700 when owner_only)
    // fsync the folder after the rename. Without it a power cut may undo the rename: the
    // previous file stays whole (for state that is rewritten often anyway).
    bool sync_folder = true;
};

void atomic_write_file(const std::string& path, std::string_view bytes,
                       const AtomicWriteOptions& options = {});

// The whole file, or nullopt when it is missing or unreadable.
std::optional<std::string> read_file_bytes(const std::string& path);
// The whole file; raises IoError "No se pudo leer '<path>': <reason>" (code() the errno).
std::string read_file_checked(const std::string& path);

// Writes directly (no temporary file); raises IoError.
void write_file_direct(const std::string& path, std::string_view bytes, bool owner_only = false);

// Creates a folder with its parents; owner_only gives new folders mode 0700. Raises IoError.
void make_dirs(const std::string& path, bool owner_only = false);

}  // namespace orva
