// The runtime package ".orvarun": builder, reader, extractor into the package cache, and
// the project digest and tag count that the manifest carries.
//
// Manifest ("manifest.json", 2-space indent, keys sorted, raw UTF-8):
//   format "ORVA-RUNTIME-PACKAGE", version 1, package_id (UUID v4, lower case),
//   created_at ("YYYY-MM-DDTHH:MM:SSZ"), publisher, runtime_min_version, studio_version,
//   package_version, project_name, project_format "ORVA-RUZI", project_version,
//   project_sha256 (of the canonical project bytes), tag_count, screen_count, device_count,
//   target, compatibility (the target report), controlled_degradation, notes, and with a
//   signer package_signature_b64 + package_signature_protocol.
// Project ("project.ruzi"): the document, 2-space indent, keys in document order.
// Reading: the manifest's version and counts are whole numbers or their text (a fraction or
// a truth value matches no count); both entries are read with exact integers, so a whole
// number beyond 64 bits, which the digest would write in plain decimal, refuses the package
// as invalid instead of failing the digest as a real.
//
// Package cache: <PROGRAMDATA | LOCALAPPDATA | home>/ORVA_HMI_Runtime/packages, owner-only,
// one folder per package id holding "active_project.ruzi" and "manifest.json". A folder is
// replaced whole: staged in ".{id}.{token}.tmp", the old one set aside as
// ".{id}.{token}.previous" during the swap. Extractions of one id are serialised by the
// lock file ".{id}.lock"; an extraction whose folder already holds the same manifest and
// project is skipped; set-aside and staging folders left over an hour by a killed process
// are removed after the next successful extraction.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/hmi_project.h"  // complete: Json must see it cannot convert into one
#include "stage7/package_format.h"

namespace orva {

// Receives the signing claim and answers the Base64 signature.
using PackageSigner = std::function<std::string(const Json& claim)>;

struct BuildOptions {
    std::string product_version;               // empty: the program version up to its first "-"
    std::string package_version = "1.0.0";
    std::string notes;
    std::string publisher = "ORVA Soluciones Tecnológicas";
    PackageSigner package_signer;               // none: unsigned
    std::string target = "windows";
    bool allow_controlled_degradation = false;
};

struct BuildResult {
    std::string path;
    Json manifest;
};

// Writes a package from a document record; a record that is not an object raises TypeError
// "Se esperaba HmiProject o dict."; refusals are RuntimePackageError. The destination is
// replaced in one step by a verified file, or stays as it was.
BuildResult build_runtime_package(const Json& document, const std::string& destination,
                                  const BuildOptions& options = {});
BuildResult build_runtime_package(HmiProject& project, const std::string& destination,
                                  const BuildOptions& options = {});

struct InspectResult {
    Json manifest;
    Json project;
    std::string path;  // absolute
};

InspectResult inspect_runtime_package(const std::string& path, const std::string& server_public_key_b64 = {},
                                      bool require_signature = false);

struct ExtractResult {
    Json manifest;
    Json project;
    std::string project_path;
    std::string manifest_path;
    std::string source_package;
};

// The reader in two halves, for callers that keep the bytes they checked (the store copies
// exactly what it inspected): the existence and extension checks, then the whole file read
// once after checking the open descriptor (size limit first); and the checks from the
// archive directory on, on those bytes (path left empty).
std::string read_runtime_package_file(const std::string& path);
InspectResult inspect_runtime_package_bytes(std::string_view archive, const std::string& server_public_key_b64 = {},
                                            bool require_signature = false);

// An empty destination_root means runtime_package_cache_dir(). Raises RuntimePackageError
// or IoError.
ExtractResult extract_runtime_package(const std::string& path, const std::string& destination_root = {},
                                      const std::string& server_public_key_b64 = {},
                                      bool require_signature = false);

// Removes every folder of the cache but keep_package_id's; failures are ignored, files stay.
void clean_runtime_package_cache(const std::string& keep_package_id = {});

std::vector<std::string> runtime_tag_names(const Json& document);
std::vector<std::string> runtime_tag_names(HmiProject& project);
std::int64_t runtime_tag_count(const Json& document);
std::int64_t runtime_tag_count(HmiProject& project);

std::string canonical_project_bytes(const Json& document);
std::string project_sha256(const Json& document);
// The 13-field record that a publisher signs.
Json package_signing_claim(const Json& manifest);
std::string runtime_package_cache_dir();

// The lower-case hyphenated form of any usual UUID text (braces, "urn:uuid:", no hyphens,
// any case); empty when the text is not one.
std::string canonical_uuid(const std::string& text);

// Tests: called at "staged" (both files written and verified) and "set_aside" (the old
// folder renamed away, the staging folder not yet in place); a throw aborts the extraction
// there. An empty function removes the hook.
void set_extract_hook_for_tests(std::function<void(const std::string& step)> hook);

}  // namespace orva
