// Finishes an installed application folder (the last step of `cmake --install`):
//   make_release_manifest <application folder>
// 1. assets/integrity/package_integrity.json with the release's public key, taken from the
//    variable ORVA_RELEASE_PUBLIC_KEY_B64 at install time (unset: an empty key, which the
//    release self-tests then report):
//      {"public_key_b64": text, "verify_signature_when_present": true,
//       "require_signed_packages": false, "offline_use": true}
// 2. assets/release_expected.json, the release manifest:
//      {"files": [{"category", "path", "size", "sha256"}...], "counts": {category: files, "files": all}}
//    every regular file below assets, plugins, help and examples (the manifest itself left
//    out), sorted by category then path, "/" between parts, SHA-256 in lower-case hex.
// Fails (exit 1, message on standard error) when no file is found or when a symbolic link
// leads outside the application folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/digest.h"
#include "core/base/json.h"
#include "core/base/coerce.h"

namespace fs = std::filesystem;

namespace {

const char* const CATEGORIES[] = {"assets", "plugins", "help", "examples"};

bool inside(const fs::path& root, const fs::path& target) {
    const fs::path rel = target.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

void write_integrity_config(const fs::path& root) {
    const char* key = std::getenv("ORVA_RELEASE_PUBLIC_KEY_B64");
    orva::Json config = orva::Json::object();
    config["public_key_b64"] = orva::trimmed(std::string(key ? key : ""));
    config["verify_signature_when_present"] = true;
    config["require_signed_packages"] = false;
    config["offline_use"] = true;
    const fs::path folder = root / "assets" / "integrity";
    fs::create_directories(folder);
    orva::atomic_write_file((folder / "package_integrity.json").string(), orva::write_json(config) + "\n");
}

// Whether the installed folders hold any file (before the settings file is added).
bool has_installed_files(const fs::path& root) {
    for (const char* category : CATEGORIES) {
        const fs::path base = root / category;
        if (!fs::exists(base)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(base))
            if (entry.is_regular_file()) return true;
    }
    return false;
}

orva::Json manifest_of(const fs::path& root) {
    const fs::path real_root = fs::canonical(root);
    const fs::path self = real_root / "assets" / "release_expected.json";
    orva::Json files = orva::Json::array();
    orva::Json counts = orva::Json::object();
    for (const char* category : CATEGORIES) {
        const fs::path base = real_root / category;
        std::vector<std::pair<std::string, fs::path>> found;
        if (fs::exists(base)) {
            for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
                if (it->is_symlink()) {
                    const fs::path target = fs::weakly_canonical(it->path());
                    if (!inside(real_root, target))
                        throw std::runtime_error("symbolic link out of the application folder: " + it->path().string());
                }
                if (!it->is_regular_file() || fs::weakly_canonical(it->path()) == self) continue;
                found.emplace_back(it->path().lexically_relative(base).generic_string(), it->path());
            }
        }
        std::sort(found.begin(), found.end());
        for (const auto& [rel, path] : found) {
            orva::Json row = orva::Json::object();
            row["category"] = category;
            row["path"] = rel;
            row["size"] = static_cast<std::uint64_t>(fs::file_size(path));
            row["sha256"] = orva::sha256_file(path.string());
            files.push_back(row);
        }
        counts[category] = found.size();
    }
    counts["files"] = files.size();
    orva::Json manifest = orva::Json::object();
    manifest["files"] = files;
    manifest["counts"] = counts;
    return manifest;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_release_manifest <application folder>\n");
        return 2;
    }
    try {
        const fs::path root = argv[1];
        if (!has_installed_files(root)) throw std::runtime_error("no file to list below " + root.string());
        write_integrity_config(root);
        const orva::Json manifest = manifest_of(root);
        orva::atomic_write_file((root / "assets" / "release_expected.json").string(),
                                orva::write_json(manifest) + "\n");
        std::printf("release manifest: %zu files\n", manifest["files"].size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_release_manifest: %s\n", e.what());
        return 1;
    }
}
