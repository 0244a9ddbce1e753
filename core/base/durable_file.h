// Durable file-system steps shared by the package cache and the installed-program store.
//
// durable_replace: the prepared temporary file (or folder) is synced, renamed over the
//   target in one step, then the target's folder is synced so the rename survives a power
//   cut. On failure IoError is raised and the temporary stays for the caller to remove.
// durable_copy: copies through "<dst>.<random>.tmp" in the destination folder, keeps the
//   source's modification time (never its permission bits: the copy gets 0644, or 0600
//   when owner_only) and puts it in place with durable_replace. On failure the temporary
//   is removed and the destination keeps what it had.
// ensure_private_dir / ensure_private_file: owner-only modes (0700 / 0600), applied also
//   to a folder or file that already exists.
#pragma once
#include <string>

namespace orva {

void durable_replace(const std::string& temp, const std::string& target);
void durable_copy(const std::string& source, const std::string& destination, bool owner_only = false);

// fsync of a file or folder; raises IoError.
void sync_path(const std::string& path);

// Creates the folder with its parents (new ones 0700) and sets the folder itself to 0700.
void ensure_private_dir(const std::string& path);
void ensure_private_file(const std::string& path);

}  // namespace orva
