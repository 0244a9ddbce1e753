// Shared pieces of the package tests: a small project document, package rewriting and
// folder listings.
#pragma once
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/ids.h"
#include "core/base/json.h"
#include "stage7/package_archive.h"
#include "stage7/package_integrity.h"
#include "stage7/runtime_package.h"

namespace orva::test {

// A document with two screens, one Siemens device, two tags and one calculated tag.
inline Json sample_document(const std::string& name = "Planta Norte") {
    return parse_json(R"({
      "format": "ORVA-RUZI", "version": 21,
      "project": {"name": ")" + name + R"(", "description": "Línea de envasado"},
      "screens": {"Principal": {"name": "Principal", "objects": [{"kind": "button", "x": 10.5}]},
                  "Alarmas": {"name": "Alarmas", "objects": []}},
      "devices": {"DEV_1": {"id": "DEV_1", "driver": "SIEMENS_S7"}},
      "tags": {"Motor": {"driver": "SIEMENS_S7", "value": 0}, " Nivel ": {"driver": "SIEMENS_S7", "value": 1.0}},
      "stage6": {"calculated_tags": [{"name": "Total", "expression": "Nivel * 2"}]}
    })");
}

// The sample document grown to about `megabytes` MiB with embedded Base64 images.
inline Json large_document(int megabytes) {
    Json doc = sample_document();
    Json images = Json::object();
    const std::string chunk = b64(secure_random_bytes(3 * 256 * 1024));  // 1 MiB of text
    for (int i = 0; i < megabytes; ++i) images["img_" + std::to_string(i)] = {{"data", chunk + std::to_string(i)}};
    doc["resources"] = {{"images", images}};
    return doc;
}

inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string file_text(const std::string& path) { return read_file_bytes(path).value_or(std::string()); }

// Rewrites a package with a changed manifest and/or project text (a proper ZIP again).
inline void rewrite_package(const std::string& path, const std::function<void(Json&)>& change_manifest,
                            const std::function<void(std::string&)>& change_project = {}) {
    PackageEntries entries = read_package_archive(file_text(path));
    Json manifest = parse_json(entries.manifest);
    if (change_manifest) change_manifest(manifest);
    JsonWriteOptions options;
    options.sort_keys = true;
    const std::string manifest_text = write_json(manifest, options);
    if (change_project) change_project(entries.project);
    write_file_direct(path, write_package_archive({{MANIFEST_ENTRY, manifest_text}, {PROJECT_ENTRY, entries.project}}));
}

}  // namespace orva::test
