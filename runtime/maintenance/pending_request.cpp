/*
 * Keeps one opened package and its JSON record on disk as a pair that is valid only while the
 * record's digest matches the package. Staging inspects the source, prepares both files under
 * temporary names in the same folder, saves copies of an earlier pair and then moves the new files
 * into place, rolling back if a move fails. Each validity query reads, hashes and inspects the
 * package again instead of remembering an earlier answer.
 */
#include "runtime/maintenance/pending_request.h"

#include <filesystem>

#include "core/base/atomic_file.h"
#include "core/base/digest.h"
#include "core/base/durable_file.h"
#include "core/base/errors.h"
#include "core/base/ids.h"
#include "runtime/model/data_folders.h"
#include "stage7/package_format.h"
#include "stage7/runtime_package.h"

namespace fs = std::filesystem;

namespace orva {

namespace {

constexpr const char* PACKAGE_FILE = "pending.orvarun";
constexpr const char* RECORD_FILE = "pending.json";
constexpr const char* PREVIOUS_SUFFIX = ".previous";
constexpr const char* TEMP_PREFIX = "orva_shell_";

std::string join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void remove_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::string text_of(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Puts the earlier file back from its ".previous" copy, or removes the target when there
// was none; never raises (it runs while another failure is on its way up).
void restore(const std::string& target, bool had_previous) {
    const std::string previous = target + PREVIOUS_SUFFIX;
    std::error_code ec;
    if (had_previous) fs::rename(previous, target, ec);
    else fs::remove(target, ec);
}

}  // namespace

PendingProjectRequest::PendingProjectRequest(const std::optional<std::string>& root, ReplaceFile replace)
    : root_(root && !root->empty() ? *root : join(runtime_dir(), "pending_open")), replace_(std::move(replace)) {
    if (!replace_) replace_ = [](const std::string& temp, const std::string& target) { durable_replace(temp, target); };
    ensure_private_dir(root_);
}

std::string PendingProjectRequest::package_path() const { return join(root_, PACKAGE_FILE); }
std::string PendingProjectRequest::record_path() const { return join(root_, RECORD_FILE); }

Json PendingProjectRequest::stage(const std::string& source) {
    // The source is read once: inspection, digest and copy all use these bytes.
    const std::string bytes = read_runtime_package_file(source);
    // Inspecting before anything is written means a bad package leaves the folder untouched.
    const InspectResult inspected = inspect_runtime_package_bytes(bytes);
    const std::string sha = sha256_hex(bytes);

    const std::string package = package_path();
    const std::string record_file = record_path();
    // The temporary file sits in the target's own folder, so the move stays within one file
    // system; the random part keeps two stagings from sharing a package file.
    const std::string temp_package = join(root_, std::string(TEMP_PREFIX) + random_hex_lower(16) + RUNTIME_EXTENSION);
    const std::string temp_record = record_file + ".tmp";
    // Runs on every way out of stage(). After a successful move the temporary names no longer
    // exist, and removing them does nothing.
    struct Cleanup {
        std::string a, b;
        ~Cleanup() {
            remove_quietly(a);
            remove_quietly(b);
        }
    } cleanup{temp_package, temp_record};

    write_file_direct(temp_package, bytes, true);
    if (sha256_file(temp_package) != sha) throw IoError("SHA-256 cambió al preparar el paquete");
    inspect_runtime_package(temp_package);

    Json record = Json::object();
    record["format"] = PENDING_OPEN_FORMAT;
    record["version"] = PENDING_OPEN_VERSION;
    record["source_name"] = fs::path(source).filename().string();
    record["sha256"] = sha;
    record["project_name"] = text_of(inspected.manifest, "project_name");
    record["package_version"] = text_of(inspected.manifest, "package_version");
    write_file_direct(temp_record, pretty_json(record), true);

    // Noted before any move, because afterwards an existing target no longer tells whether there
    // was an earlier file to restore.
    const bool had_package = exists(package);
    const bool had_record = exists(record_file);
    try {
        // Both copies are made before the first move. A failure here has not touched the current
        // pair, so only the copies are removed.
        if (had_package) durable_copy(package, package + PREVIOUS_SUFFIX, true);
        if (had_record) durable_copy(record_file, record_file + PREVIOUS_SUFFIX, true);
    } catch (...) {
        remove_quietly(package + PREVIOUS_SUFFIX);
        remove_quietly(record_file + PREVIOUS_SUFFIX);
        throw;
    }
    try {
        // The two moves are separate steps. Between them the new package stands beside the old
        // record, which status() rejects unless both packages have the same digest.
        replace_(temp_package, package);
        replace_(temp_record, record_file);
    } catch (...) {
        // Both files are restored whichever move failed. With an earlier pair A and a new pair B,
        // a failing second move leaves package B beside record A; putting package A back makes
        // them match again.
        restore(package, had_package);
        restore(record_file, had_record);
        remove_quietly(package + PREVIOUS_SUFFIX);
        remove_quietly(record_file + PREVIOUS_SUFFIX);
        throw;
    }
    remove_quietly(package + PREVIOUS_SUFFIX);
    remove_quietly(record_file + PREVIOUS_SUFFIX);
    return record;
}

std::optional<Json> PendingProjectRequest::status() const {
    try {
        const std::string package = package_path();
        const std::string record_file = record_path();
        if (!exists(package) || !exists(record_file)) return std::nullopt;
        const auto text = read_file_bytes(record_file);
        if (!text) return std::nullopt;
        Json record = parse_json(*text);
        if (!record.is_object() || text_of(record, "format") != PENDING_OPEN_FORMAT) return std::nullopt;
        // Digest and inspection use this one read, so both judge the same bytes even if the file
        // is replaced meanwhile.
        const std::string bytes = read_runtime_package_file(package);
        const std::string expected = text_of(record, "sha256");
        if (expected.empty() || sha256_hex(bytes) != expected) return std::nullopt;
        inspect_runtime_package_bytes(bytes);
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string PendingProjectRequest::consume_path() const {
    if (!status()) throw ValueError("No existe una solicitud .orvarun válida");
    return package_path();
}

// A request needs both files, so a deletion that gets only one of them still ends it.
void PendingProjectRequest::clear() {
    remove_quietly(package_path());
    remove_quietly(record_path());
}

}  // namespace orva
