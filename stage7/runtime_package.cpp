/*
 * Builds, checks and unpacks .orvarun packages, archives that hold a manifest and a project
 * document. Building derives digest and counts from the document, signs them when a signer is
 * given, and writes a temporary file that must pass the reader's own inspection before it replaces
 * the destination. Inspection reads the file once, splits it into two entries and compares the
 * manifest with values recomputed from the project. Extraction begins with that inspection and
 * then swaps a fully written staging folder into place under a per-package lock. Builder and
 * reader share the digest, count and claim functions, so a change there alters what both accept.
 */
#include "stage7/runtime_package.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/digest.h"
#include "core/base/durable_file.h"
#include "core/base/ids.h"
#include "core/base/strings.h"
#include "core/base/version.h"
#include "core/hmi_project.h"
#include "core/project_document.h"
#include "stage7/package_archive.h"
#include "stage7/package_integrity.h"
#include "stage7/target_compatibility.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

// Builder and check_manifest both fall back to this name, so changing it makes existing packages
// of nameless projects fail the name comparison.
constexpr const char* kDefaultProjectName = "Proyecto ORVA";
constexpr const char* kDefaultPublisher = "ORVA Soluciones Tecnológicas";
constexpr const char* kProjectFile = "active_project.ruzi";
constexpr const char* kManifestFile = "manifest.json";
constexpr auto kStaleFolderAge = std::chrono::hours(1);

// A function-local static is built on first use; while it stays empty, run_hook does nothing.
std::function<void(const std::string&)>& extract_hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

void run_hook(const char* step) {
    if (extract_hook()) extract_hook()(step);
}

// The last suffix of a path's final component, as pathlib names it ("" for ".bashrc").
std::string path_suffix(const std::string& path) {
    // "dir/a.b.orvarun" gives ".orvarun", while ".orvarun" and "name." give "", so a file whose
    // whole name is the extension counts as having none.
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot);
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always be passed on
// as a folder.
std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// An empty folder yields the bare name, a path relative to the working directory.
std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Unset and empty variables look the same to the caller, which lets the cache folder lookup fall
// through both in one test.
std::string env_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Numbers of the document and manifest, read as whole numbers; a value that is none raises.
std::int64_t whole_or(const Json& record, const char* key, std::int64_t missing, bool empty_is_missing) {
    if (!record.is_object()) return missing;
    const auto it = record.find(key);
    if (it == record.end()) return missing;
    // With empty_is_missing set, a present value that truthy() rejects also takes the default
    // instead of reaching whole_strict.
    if (empty_is_missing && !truthy(*it)) return missing;
    return whole_strict(*it, key);
}

// A count or version of the manifest, to compare with the payload: an integer, a real
// without a fraction or the text of a whole number; a fraction or a truth value is no whole
// number and matches nothing (nullopt); any other value raises.
std::optional<std::int64_t> manifest_whole(const Json& manifest, const char* key, std::int64_t missing,
                                           bool empty_is_missing) {
    const auto it = manifest.find(key);  // end() for a non-object
    if (it != manifest.end() && !(empty_is_missing && !truthy(*it))) {
        if (it->is_boolean()) return std::nullopt;
        if (it->is_number_float()) {
            const double value = it->get<double>();
            // 3.5 returns nullopt here, which equals no integer, so the caller reports a mismatch;
            // 3.0 goes on to whole_or, and so do infinities and NaN.
            if (std::isfinite(value) && value != std::trunc(value)) return std::nullopt;
        }
    }
    return whole_or(manifest, key, missing, empty_is_missing);
}

std::int64_t entry_count(const Json& document, const char* key) {
    if (!document.is_object()) return 0;
    const auto it = document.find(key);
    // Arrays count their elements and objects their keys; a missing key or any other kind of value
    // counts as zero.
    if (it == document.end() || !(it->is_array() || it->is_object())) return 0;
    return static_cast<std::int64_t>(it->size());
}

// Values that are not strings are converted with to_text, so a caller that needs a real string, as
// the format checks do, must test the type itself.
std::string text_or(const Json& record, const char* key, const std::string& missing) {
    if (!record.is_object()) return missing;
    const auto it = record.find(key);
    return it == record.end() ? missing : to_text(*it);
}

std::string document_project_name(const Json& document) {
    if (!document.is_object()) return kDefaultProjectName;
    const auto it = document.find("project");
    if (it == document.end() || !it->is_object()) return kDefaultProjectName;
    return text_or(*it, "name", kDefaultProjectName);
}

std::int64_t document_version(const Json& document) { return whole_or(document, "version", 0, true); }

[[noreturn]] void invalid(const std::string& detail) {
    throw RuntimePackageError("Paquete Runtime inválido: " + detail);
}

// The whole package file, read once after checking the open descriptor.
std::string read_package_bytes(const std::string& path) {
    // O_NONBLOCK: a FIFO under a package name must not block the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) invalid(std::strerror(errno));
    // Closes the descriptor on every way out, including the exceptions thrown by invalid().
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) invalid(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) invalid("no es un archivo regular");
    // Checked before the buffer is allocated, so the reported size of an oversized file never
    // decides an allocation.
    if (static_cast<std::uint64_t>(st.st_size) > MAX_ARCHIVE_BYTES)
        throw RuntimePackageError("Paquete .orvarun excede 128 MiB.");
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    for (;;) {
        // A full buffer does not prove the end of the file. For 1000 bytes the first read may fill
        // the buffer, which then grows to 66536; the next read returns 0 and ends the loop, and
        // the last resize cuts back to 1000.
        if (done == bytes.size()) {
            // The file may have grown since fstat; never past the limit.
            if (bytes.size() > MAX_ARCHIVE_BYTES) throw RuntimePackageError("Paquete .orvarun excede 128 MiB.");
            // The cap is one byte above the limit, so a file that grows too large can fill that
            // extra byte and be refused on the next pass.
            bytes.resize(std::min<std::size_t>(bytes.size() + 65536, MAX_ARCHIVE_BYTES + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            invalid(std::strerror(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

Json parse_entry(const std::string& bytes) {
    try {
        // Whatever the parser throws leaves as a RuntimePackageError, so callers need not know the
        // parser's exceptions.
        return parse_json(bytes, JsonReadOptions{JsonSyntax::Tolerant, true});  // the digest writes integers exactly
    } catch (const std::exception& e) {
        invalid(e.what());
    }
}

// Steps 8 to 17 of the reader on the parsed manifest and document.
void check_manifest(const Json& manifest, const Json& project, const std::string& public_key_b64,
                    bool require_signature) {
    // The text comparison comes before operator[], which needs the key to exist on a const object;
    // a missing key has already failed by then. The is_string test refuses a value of another type
    // whose text happens to match.
    if (!manifest.is_object() || text_or(manifest, "format", "") != RUNTIME_PACKAGE_FORMAT ||
        !manifest["format"].is_string())
        throw RuntimePackageError("Formato .orvarun desconocido.");
    if (manifest_whole(manifest, "version", 0, true) != RUNTIME_PACKAGE_VERSION)
        throw RuntimePackageError("Versión de paquete .orvarun no soportada.");

    // Without a signature the package passes unless one is required. With a signature and a key it
    // must verify; with a signature but no key it passes unless one is required. The project
    // checks below run in each accepted case.
    const std::string signature = trimmed(text_or(manifest, "package_signature_b64", ""));
    const std::string key = trimmed(public_key_b64);
    if (signature.empty()) {
        if (require_signature) throw RuntimePackageError("Paquete .orvarun sin firma del servidor ORVA.");
    } else if (!key.empty()) {
        try {
            // The claim is rebuilt from the manifest and holds the project only as project_sha256,
            // so the digest comparison further down is what ties the payload to the signature.
            verify_package_signature(key, package_signing_claim(manifest), signature);
        } catch (const PackageIntegrityError& e) {
            throw RuntimePackageError(std::string("Firma del paquete .orvarun inválida: ") + e.what());
        }
    } else if (require_signature) {
        throw RuntimePackageError(
            "El paquete está firmado, pero Runtime no tiene configurada la clave pública del servidor ORVA.");
    }

    if (!project.is_object() || !project.contains("format") || !project["format"].is_string() ||
        project["format"].get_ref<const std::string&>() != RUZI_FORMAT)
        throw RuntimePackageError("El payload interno no es ORVA-RUZI.");
    // The digest is recomputed from the parsed document, not from the entry's bytes, and both hex
    // texts are lowered so that letter case does not matter.
    if (to_lower(project_sha256(project)) != to_lower(text_or(manifest, "project_sha256", "")))
        throw RuntimePackageError("Integridad del proyecto inválida: SHA-256 no coincide.");
    if (text_or(manifest, "project_name", "") != document_project_name(project))
        throw RuntimePackageError("Nombre de proyecto del manifiesto no coincide con el payload.");
    if (manifest_whole(manifest, "project_version", -1, false) != document_version(project))
        throw RuntimePackageError("Versión de proyecto del manifiesto no coincide con el payload.");
    // An absent count reads as -1, which no size can equal, so the field is needed even for a
    // project without screens. The device and TAG counts follow the same rule.
    if (manifest_whole(manifest, "screen_count", -1, false) != entry_count(project, "screens"))
        throw RuntimePackageError("Conteo de pantallas del manifiesto no coincide con el payload.");
    if (manifest_whole(manifest, "device_count", -1, false) != entry_count(project, "devices"))
        throw RuntimePackageError("Conteo de dispositivos del manifiesto no coincide con el payload.");
    if (manifest_whole(manifest, "tag_count", -1, false) != runtime_tag_count(project))
        throw RuntimePackageError("Conteo de TAGs del paquete no coincide con el manifiesto.");
}

// A random part for temporary names.
std::string random_token(int digits) {
    static const char* hex = "0123456789abcdef";
    // Each byte gives two digits, so the byte count is rounded up and the surplus digit cut: 16
    // digits take 8 bytes, while 5 digits take 3 bytes and drop one of six.
    const std::string raw = secure_random_bytes(static_cast<std::size_t>((digits + 1) / 2));
    std::string out;
    // The unsigned type matters: a negative char shifted right would give a negative index into
    // hex.
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    }
    out.resize(static_cast<std::size_t>(digits));
    return out;
}

// An empty string passes, so callers check the length as well.
bool is_hex_lower(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ".{uuid}.{32 hex}.tmp" or ".previous": the names only an extraction makes.
bool is_extraction_leftover(const std::string& name) {
    // The shortest match has 74 characters: a dot, the id at 1 to 36, a dot at 37, the token at 38
    // to 69 and ".tmp" from 70. A lock file, ".{uuid}.lock", has only 42 and is never taken for a
    // leftover.
    if (name.size() < 1 + 36 + 1 + 32 + 4 || name[0] != '.') return false;
    const std::string id = name.substr(1, 36);
    // Comparing with the canonical form accepts only the lower-case hyphenated spelling that
    // extraction writes.
    if (canonical_uuid(id) != id || name[37] != '.') return false;
    const std::string token = name.substr(38, 32);
    const std::string rest = name.substr(70);
    return is_hex_lower(token) && (rest == ".tmp" || rest == ".previous");
}

// Removes leftovers of killed extractions that are older than an hour.
void remove_stale_leftovers(const std::string& root) {
    std::error_code ec;
    // Taken from the clock of file_time_type so that it can be subtracted from last_write_time
    // directly.
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_extraction_leftover(name)) continue;
        // A separate error code per entry: a failure on one folder skips that folder, whereas an
        // error in ec ends the whole walk.
        std::error_code item_ec;
        if (!it->is_directory(item_ec) || item_ec) continue;
        const auto written = fs::last_write_time(it->path(), item_ec);
        if (item_ec || now - written < kStaleFolderAge) continue;
        fs::remove_all(it->path(), item_ec);
    }
}

// Errors are dropped because the callers are either passing on another exception or have already
// finished the swap.
void remove_tree_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so even a dangling link under the name counts as present and is
    // set aside by the extractor.
    return ::lstat(path.c_str(), &st) == 0;
}

[[noreturn]] void raise_io(const std::string& what, const std::string& path, int code) {
    throw IoError(what + " '" + path + "': " + std::strerror(code));
}

// A write may take only part of the data, so the loop advances by what was accepted. The
// descriptor stays open, also on failure; closing it is the caller's task.
void write_and_sync(int fd, std::string_view bytes, const std::string& path) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            raise_io("No se pudo escribir", path, errno);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) raise_io("No se pudo escribir", path, errno);
}

// The staged manifest is written and read back with these same options; using others in one of the
// two places would make the comparison fail.
JsonWriteOptions manifest_options() {
    JsonWriteOptions options;
    options.sort_keys = true;
    return options;
}

// Writes the record's text into a new owner-only file, piece by piece, and syncs it.
void write_json_file(const std::string& path, const Json& value, const JsonWriteOptions& options) {
    // O_EXCL makes an existing file an error instead of overwriting it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) raise_io("No se pudo escribir", path, errno);
    try {
        write_json_chunked(value, options, [&](std::string_view piece) {
            const char* data = piece.data();
            std::size_t left = piece.size();
            while (left > 0) {
                const ssize_t n = ::write(fd, data, left);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    raise_io("No se pudo escribir", path, errno);
                }
                data += n;
                left -= static_cast<std::size_t>(n);
            }
        });
        if (::fsync(fd) != 0) raise_io("No se pudo escribir", path, errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Stands outside the try block, so a failing close is reported without the handler closing the
    // same descriptor again.
    if (::close(fd) != 0) raise_io("No se pudo escribir", path, errno);
}

// True when the file holds exactly the record's text (read back piece by piece).
bool file_holds_json(const std::string& path, const Json& value, const JsonWriteOptions& options) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool same = true;
    std::string buffer;
    // Collects short reads until the count is complete; false means that the file ended early or
    // could not be read.
    const auto read_exactly = [&](std::size_t count) {
        buffer.resize(count);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::read(fd, buffer.data() + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    try {
        write_json_chunked(value, options, [&](std::string_view piece) {
            // After the first difference the writer still delivers its remaining pieces, but they
            // are no longer read or compared.
            if (same && !(read_exactly(piece.size()) && std::string_view(buffer) == piece)) same = false;
        });
    } catch (const std::exception&) {
        same = false;
    }
    char extra;
    // Only a result of 0, the end of the file, counts as equal; one more byte or a read error
    // makes the file differ.
    if (same && ::read(fd, &extra, 1) != 0) same = false;  // nothing after the text
    ::close(fd);
    return same;
}

// True when the folder already holds this manifest and this project (F22: a second
// extraction of the same package must not take the folder away from its reader).
bool already_extracted(const std::string& folder, const Json& manifest, const Json& project) {
    // The manifest is parsed and compared as JSON, the project as exact text. A missing,
    // unreadable or malformed file gives false, and the extractor then replaces the folder.
    try {
        const auto manifest_text = read_file_bytes(join(folder, kManifestFile));
        if (!manifest_text || !json_equal_unordered(parse_json(*manifest_text), manifest)) return false;
        return file_holds_json(join(folder, kProjectFile), project, JsonWriteOptions{});
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// ---- digest, counts, claim ---------------------------------------------------------------

std::string canonical_project_bytes(const Json& document) { return canonical_json(document); }

// Builder and reader both call this, so a change to canonical_options would alter digests and make
// existing packages fail the SHA-256 comparison.
std::string project_sha256(const Json& document) {
    Sha256 digest;  // streamed: the canonical text is never held whole
    write_json_chunked(document, canonical_options(), [&digest](std::string_view piece) { digest.update(piece); });
    return digest.hex();
}

std::vector<std::string> runtime_tag_names(const Json& document) {
    // The set merges duplicates and sorts the names. With tags "A" and "B" and calculated tags "B"
    // and " C ", the result is A, B, C and the count is 3, not 4.
    std::set<std::string> names;
    if (document.is_object()) {
        const auto tags = document.find("tags");
        if (tags != document.end() && tags->is_object()) {
            for (const auto& entry : tags->items()) {
                std::string name = trimmed(entry.key());
                if (!name.empty()) names.insert(std::move(name));
            }
        }
        const auto stage6 = document.find("stage6");
        if (stage6 != document.end() && stage6->is_object()) {
            const auto rows = stage6->find("calculated_tags");
            if (rows != stage6->end() && rows->is_array()) {
                for (const Json& row : *rows) {
                    // A row that is no object or has no name yields "" and is left out of the
                    // count.
                    std::string name = trimmed(text_or(row, "name", ""));
                    if (!name.empty()) names.insert(std::move(name));
                }
            }
        }
    }
    return {names.begin(), names.end()};
}

std::vector<std::string> runtime_tag_names(HmiProject& project) { return runtime_tag_names(project.to_dict()); }

std::int64_t runtime_tag_count(const Json& document) {
    return static_cast<std::int64_t>(runtime_tag_names(document).size());
}

std::int64_t runtime_tag_count(HmiProject& project) { return runtime_tag_count(project.to_dict()); }

// The signer receives this claim at build time and the reader rebuilds it from the manifest, so
// both must get identical values. Adding, renaming or converting a field differently invalidates
// existing signatures, and a manifest field is covered by the signature only if it is copied here.
Json package_signing_claim(const Json& manifest) {
    // Missing numbers become 0 and missing texts "", so the claim has the same keys for every
    // manifest.
    const auto whole = [&](const char* key) -> std::int64_t { return whole_or(manifest, key, 0, true); };
    const auto text = [&](const char* key) { return text_or(manifest, key, ""); };
    Json claim = Json::object();
    claim["protocol"] = PACKAGE_SIGNATURE_PROTOCOL;
    claim["package_id"] = text("package_id");
    claim["created_at"] = text("created_at");
    claim["publisher"] = text("publisher");
    claim["runtime_min_version"] = text("runtime_min_version");
    claim["studio_version"] = text("studio_version");
    claim["package_version"] = text("package_version");
    claim["project_name"] = text("project_name");
    claim["project_version"] = whole("project_version");
    claim["project_sha256"] = text("project_sha256");
    claim["tag_count"] = whole("tag_count");
    claim["screen_count"] = whole("screen_count");
    claim["device_count"] = whole("device_count");
    return claim;
}

std::string runtime_package_cache_dir() {
    // The first variable that is not empty wins, and the home folder is the last resort.
    std::string base = env_value("PROGRAMDATA");
    if (base.empty()) base = env_value("LOCALAPPDATA");
    if (base.empty()) base = u8(QDir::homePath());
    return join(join(base, "ORVA_HMI_Runtime"), "packages");
}

// Accepts upper case, a "urn:uuid:" prefix, braces and any placement of hyphens, and returns one
// spelling or "". A result that is not empty holds only hex digits and hyphens, which lets the
// extractor use it as a folder name.
std::string canonical_uuid(const std::string& text) {
    std::string s = to_lower(trimmed(text));
    for (const char* prefix : {"urn:", "uuid:"}) {
        if (s.rfind(prefix, 0) == 0) s.erase(0, std::strlen(prefix));
    }
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
    s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
    if (s.size() != 32 || !is_hex_lower(s)) return {};
    // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12.
    return s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + s.substr(16, 4) + "-" +
           s.substr(20);
}

// The hook is shared by the whole process and stays set until replaced; passing an empty function
// turns it off.
void set_extract_hook_for_tests(std::function<void(const std::string& step)> hook) {
    extract_hook() = std::move(hook);
}

// ---- reader ---------------------------------------------------------------------------

std::string read_runtime_package_file(const std::string& path) {
    // This stat only serves a clear message for a missing path, and it comes before the suffix
    // test. The checks that count are made on the open descriptor in read_package_bytes.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) throw RuntimePackageError("No existe el paquete: " + path);
    if (to_lower(path_suffix(path)) != RUNTIME_EXTENSION)
        throw RuntimePackageError("El Runtime sólo acepta paquetes .orvarun.");
    return read_package_bytes(path);
}

namespace {

// Parses the two entries (each text freed once parsed) and runs the manifest checks.
InspectResult inspect_entries(PackageEntries entries, const std::string& public_key_b64, bool require_signature) {
    InspectResult result;
    result.manifest = parse_entry(entries.manifest);
    // Swapping with a temporary releases the memory, which clear() need not do; the text and its
    // parsed form then do not both stay in memory.
    std::string().swap(entries.manifest);
    result.project = parse_entry(entries.project);
    std::string().swap(entries.project);
    try {
        // The first handler lets errors with their final wording pass unchanged; the second turns
        // a malformed number into the same error type.
        check_manifest(result.manifest, result.project, public_key_b64, require_signature);
    } catch (const RuntimePackageError&) {
        throw;
    } catch (const ValueError& e) {
        invalid(e.what());  // a count or version that is no whole number
    }
    return result;
}

}  // namespace

InspectResult inspect_runtime_package_bytes(std::string_view archive, const std::string& server_public_key_b64,
                                            bool require_signature) {
    // There is no file behind these bytes, so the result's path is left unset.
    return inspect_entries(read_package_archive(archive), server_public_key_b64, require_signature);
}

InspectResult inspect_runtime_package(const std::string& path, const std::string& server_public_key_b64,
                                      bool require_signature) {
    PackageEntries entries;
    {
        const std::string archive = read_runtime_package_file(path);
        entries = read_package_archive(archive);
    }  // the file's bytes are freed before parsing
    InspectResult result = inspect_entries(std::move(entries), server_public_key_b64, require_signature);
    result.path = u8(QFileInfo(qs(path)).absoluteFilePath());
    return result;
}

// ---- builder --------------------------------------------------------------------------

BuildResult build_runtime_package(HmiProject& project, const std::string& destination, const BuildOptions& options) {
    return build_runtime_package(project.to_dict(), destination, options);
}

BuildResult build_runtime_package(const Json& record, const std::string& destination, const BuildOptions& options) {
    if (!record.is_object()) throw TypeError("Se esperaba HmiProject o dict.");
    // One value fills both runtime_min_version and studio_version, so a package asks for a runtime
    // at least as new as the version given here.
    const std::string product_version =
        options.product_version.empty() ? product_version_part() : options.product_version;
    const Json& document = record;  // read only: the caller's record is never changed

    if (text_or(document, "format", "") != RUZI_FORMAT || !document["format"].is_string())
        throw RuntimePackageError("El proyecto no es un ORVA-RUZI válido.");
    Json report;
    try {
        report = validate_publish_target(document, options.target);
    } catch (const ValueError& e) {
        throw RuntimePackageError(e.what());
    }
    const bool can_publish = report["can_publish"].get<bool>();
    // An incompatible target stops the build with its blockers listed as "a, b", unless the caller
    // allows degradation; the manifest then records controlled_degradation as true.
    if (!can_publish && !options.allow_controlled_degradation) {
        std::string features;
        for (const Json& item : report["android_blockers"])
            features += (features.empty() ? "" : ", ") + item["feature"].get<std::string>();
        throw RuntimePackageError("El target no es compatible; revise antes de publicar: " + features);
    }

    // project_sha256 is taken over the canonical form of the document, not over this text, so the
    // layout of the stored entry does not affect the digest.
    std::string project_text = pretty_json(document);
    Json manifest = Json::object();
    manifest["format"] = RUNTIME_PACKAGE_FORMAT;
    manifest["version"] = RUNTIME_PACKAGE_VERSION;
    // Each build gets a new id, and extraction names its folder after it, so two builds of one
    // project unpack side by side.
    manifest["package_id"] = u8(QUuid::createUuid().toString(QUuid::WithoutBraces));
    manifest["created_at"] = utc_now_iso_z();
    manifest["publisher"] = options.publisher.empty() ? std::string(kDefaultPublisher) : options.publisher;
    manifest["runtime_min_version"] = product_version;
    manifest["studio_version"] = product_version;
    manifest["package_version"] = options.package_version.empty() ? std::string("1.0.0") : options.package_version;
    manifest["project_name"] = document_project_name(document);
    manifest["project_format"] = RUZI_FORMAT;
    try {
        manifest["project_version"] = document_version(document);
    } catch (const ValueError& e) {
        throw RuntimePackageError(e.what());
    }
    // Digest and counts come from the same functions that check_manifest uses, so the two sides
    // agree on details such as merged TAG names.
    manifest["project_sha256"] = project_sha256(document);
    manifest["tag_count"] = runtime_tag_count(document);
    manifest["screen_count"] = entry_count(document, "screens");
    manifest["device_count"] = entry_count(document, "devices");
    manifest["target"] = report["target"];
    manifest["compatibility"] = report;
    manifest["controlled_degradation"] = !can_publish;
    manifest["notes"] = options.notes;

    // Runs after all claimed fields are set, because the claim copies them. The signature fields
    // are not part of the claim, so adding them afterwards does not change what was signed.
    if (options.package_signer) {
        const std::string signature = trimmed(options.package_signer(package_signing_claim(manifest)));
        if (signature.empty()) throw RuntimePackageError("El servidor no devolvió firma de publicación.");
        manifest["package_signature_b64"] = signature;
        manifest["package_signature_protocol"] = PACKAGE_SIGNATURE_PROTOCOL;
    }
    const std::string manifest_text = write_json(manifest, manifest_options());

    std::string target = destination;
    // Replaces the last suffix or adds one: "line.zip" and "line" both become "line.orvarun", and
    // "v1.2" becomes "v1.orvarun". An extension in other letter case is kept as given.
    if (to_lower(path_suffix(target)) != RUNTIME_EXTENSION)
        target = target.substr(0, target.size() - path_suffix(target).size()) + RUNTIME_EXTENSION;
    const std::string folder = parent_of(target);
    make_dirs(folder);

    std::string archive = write_package_archive({{MANIFEST_ENTRY, manifest_text}, {PROJECT_ENTRY, project_text}});
    // The archive is a string of its own, so the project text can be freed before the inspection
    // below loads the package again.
    project_text.clear();
    project_text.shrink_to_fit();

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // The temporary file lies in the destination folder because a rename cannot cross file
        // systems, and it carries the package extension because the inspection refuses any other
        // suffix.
        temp = join(folder, "orva_publish_" + random_token(16) + RUNTIME_EXTENSION);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another random token; any other error would recur, so
        // it ends the loop and is reported.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) raise_io("No se pudo crear el archivo temporal", folder, errno);
    try {
        write_and_sync(fd, archive, temp);
        const int closed = ::close(fd);
        // Cleared before the result is tested, so the handler does not close the descriptor a
        // second time.
        fd = -1;
        if (closed != 0) raise_io("No se pudo escribir", temp, errno);
        archive.clear();
        archive.shrink_to_fit();
        inspect_runtime_package(temp);  // a package its own reader refuses never reaches the destination
        // The destination is untouched until here, so an earlier failure leaves a former package
        // there as it was.
        durable_replace(temp, target);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    return {target, std::move(manifest)};
}

// ---- extractor ------------------------------------------------------------------------

ExtractResult extract_runtime_package(const std::string& path, const std::string& destination_root,
                                      const std::string& server_public_key_b64, bool require_signature) {
    // All package checks pass before the extractor creates anything on disk.
    InspectResult inspected = inspect_runtime_package(path, server_public_key_b64, require_signature);
    const std::string package_id = canonical_uuid(text_or(inspected.manifest, "package_id", ""));
    if (package_id.empty()) throw RuntimePackageError("package_id inválido.");

    std::string root = destination_root;
    // Only the default cache folder goes through ensure_private_dir; a root chosen by the caller
    // is passed to make_dirs.
    if (root.empty()) {
        root = runtime_package_cache_dir();
        ensure_private_dir(root);
    } else {
        make_dirs(root, true);
    }
    const std::string folder = join(root, package_id);
    ExtractResult result;
    result.project_path = join(folder, kProjectFile);
    result.manifest_path = join(folder, kManifestFile);
    result.source_package = path;

    // The lock is per package, so different packages can be extracted at the same time. It lies
    // beside the package folder, not inside, because that folder is renamed during the swap.
    QLockFile lock(qs(join(root, "." + package_id + ".lock")));
    lock.setStaleLockTime(0);  // stale only when its owner is gone
    // lock() waits without a time limit, so false means that the lock could not be made, not that
    // another process held it too long.
    if (!lock.lock()) raise_io("No se pudo bloquear el paquete", folder, EAGAIN);

    // Tested while holding the lock: a second extraction that waited for the first finds the
    // finished folder and leaves it alone.
    if (!already_extracted(folder, inspected.manifest, inspected.project)) {
        const std::string token = random_token(32);
        // Both names lie in root so that the renames stay on one file system, and they follow the
        // pattern of is_extraction_leftover so that a later run can clear them after a kill. A
        // change to one needs the same change in the other.
        const std::string staging = join(root, "." + package_id + "." + token + ".tmp");
        const std::string previous = join(root, "." + package_id + "." + token + ".previous");
        if (::mkdir(staging.c_str(), 0700) != 0) raise_io("No se pudo crear la carpeta", staging, errno);
        try {
            const std::string project_file = join(staging, kProjectFile);
            const std::string manifest_file = join(staging, kManifestFile);
            write_json_file(project_file, inspected.project, JsonWriteOptions{});
            write_json_file(manifest_file, inspected.manifest, manifest_options());
            // The files are synced first, then the folder that names them, and only then is it
            // renamed, so that a crash does not leave the final name on incomplete contents.
            sync_path(staging);
            // Read back: each file must hold exactly the text of its record.
            if (!file_holds_json(project_file, inspected.project, JsonWriteOptions{}))
                throw RuntimePackageError("El proyecto extraído no conserva su payload.");
            if (!file_holds_json(manifest_file, inspected.manifest, manifest_options()))
                throw RuntimePackageError("El manifiesto extraído no conserva su contenido.");
            run_hook("staged");

            const bool had_previous = exists(folder);
            // rename cannot replace a folder that has contents, so the old one is moved aside
            // first; it also serves as the way back if the next step fails.
            if (had_previous && ::rename(folder.c_str(), previous.c_str()) != 0)
                raise_io("No se pudo apartar la carpeta", folder, errno);
            try {
                run_hook("set_aside");
                if (::rename(staging.c_str(), folder.c_str()) != 0) raise_io("No se pudo reemplazar", folder, errno);
            } catch (...) {
                // Puts the old folder back under its name; whatever stands there by now is removed
                // first, since it would block the rename.
                if (had_previous) {
                    if (exists(folder)) remove_tree_quietly(folder);
                    ::rename(previous.c_str(), folder.c_str());
                }
                throw;
            }
            sync_path(root);
        } catch (...) {
            remove_tree_quietly(staging);
            throw;
        }
        remove_tree_quietly(staging);
        // The old folder is deleted only once the new one is in place. The staging name no longer
        // exists after the swap, and removing a missing path does nothing.
        remove_tree_quietly(previous);
    }
    remove_stale_leftovers(root);
    // Released by hand on success; when an exception leaves the function, the destructor of
    // QLockFile releases it.
    lock.unlock();

    // The returned records are the inspected ones in memory, not a new reading of the extracted
    // files.
    result.manifest = std::move(inspected.manifest);
    result.project = std::move(inspected.project);
    return result;
}

// Works on the default cache folder only, not on roots passed to the extractor. Lock files stay
// because only folders are removed.
void clean_runtime_package_cache(const std::string& keep_package_id) {
    const std::string root = runtime_package_cache_dir();
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code item_ec;
        if (!it->is_directory(item_ec) || item_ec) continue;
        // Compared as exact text with the folder name, so the id must be in the lower-case
        // hyphenated form of canonical_uuid; an empty id keeps nothing.
        if (!keep_package_id.empty() && it->path().filename().string() == keep_package_id) continue;
        fs::remove_all(it->path(), item_ec);
    }
}

}  // namespace orva
