// Files of a run, by write mode:
//   SNAPSHOT_REPLACE, NEW_FILE_EACH_RUN  the new rows replace the file (temporary + rename)
//   APPEND_LOG                           the file's rows read back, then the new ones; when
//                                        the result is the old CSV lines followed by new ones
//                                        in the same columns, the new lines are appended and
//                                        synced (cut back on a failed write); otherwise the
//                                        whole file is replaced through a temporary file
//   LIVE_TABLE                           write_live_xlsx
// Every write of a target holds QLockFile("<target>.lock") across read, merge and write, so
// two processes appending one log never lose each other's rows; temporaries a killed writer
// left ("<target>.<hex>.tmp") are removed under that lock. An APPEND_LOG CSV always has its
// header line. Archive and stamped names are "<base>_YYYYMMDD_HHMMSS_ffffff<ext>" in local
// time; a name already taken moves on by one microsecond. The folder policy deletes only
// "<base><ext>" and such stamped names.
#include "stage4/export_manager.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"
#include "core/base/utf8.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/model/data_folders.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/export_profile.h"
#include "stage4/live_excel.h"
#include "stage4/stage4_storage.h"
#include "stage4/tabular_writers.h"
#include "stage4/xlsx_reader.h"

namespace orva {

namespace {

Logger& log() { return named_logger("Export"); }

// A missing key and a null both read as "", so callers compare the result without testing for the
// key; numbers and booleans arrive as their text.
std::string str(const Json& profile, const char* key) {
    const auto it = profile.find(key);
    return it == profile.end() || it->is_null() ? std::string() : to_text(*it);
}

// The fallback serves twice: for a missing key, and as the default handed to safe_int for a value
// that is present.
std::int64_t whole(const Json& profile, const char* key, std::int64_t fallback) {
    const auto it = profile.find(key);
    return it == profile.end() ? fallback : safe_int(*it, fallback);
}

// A missing or non-array "tags" gives an empty list, which lists_tag and the provider both take as
// every tag, not as none.
std::vector<std::string> tag_list(const Json& profile) {
    std::vector<std::string> out;
    const auto it = profile.find("tags");
    if (it == profile.end() || !it->is_array()) return out;
    for (const Json& t : *it) out.push_back(to_text(t));
    return out;
}

// An empty list matches every tag; otherwise the name must match exactly, upper and lower case
// included.
bool lists_tag(const std::vector<std::string>& tags, const std::string& tag) {
    return tags.empty() || std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Equality by value: 1 equals 1.0 (and true equals 1), text equals only text.
bool same_value(const Json& a, const Json& b) {
    const bool an = a.is_number() || a.is_boolean(), bn = b.is_number() || b.is_boolean();
    if (an && bn) {
        // Two integers are compared as integers because doubles merge large neighbours:
        // 9007199254740992 and 9007199254740993 would come out equal.
        if (a.is_number_integer() && b.is_number_integer()) return a.get<std::int64_t>() == b.get<std::int64_t>();
        const auto as_double = [](const Json& v) { return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>(); };
        return as_double(a) == as_double(b);
    }
    // Reached when at least one side is neither number nor boolean, so the text "1" differs from
    // the number 1.
    return a == b;
}

// now + seconds, saturated at the clock's end (a huge interval never wraps around).
std::chrono::steady_clock::time_point due_after(std::chrono::steady_clock::time_point now, std::int64_t seconds) {
    using namespace std::chrono;
    // Whole seconds left until the clock's last value, rounded down. The test must come before the
    // addition, since adding first could overflow the clock's signed counter.
    const auto room = duration_cast<std::chrono::seconds>(steady_clock::time_point::max() - now).count();
    if (seconds >= room) return steady_clock::time_point::max();
    return now + std::chrono::seconds(seconds);
}

std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives a usable folder in each case: "log.csv" gives ".", "/log.csv" gives "/", and "/a/log.csv"
// gives "/a".
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The last path component without its last extension (a leading dot is no extension).
std::string stem_of(const std::string& name) {
    // A backslash counts as a separator here too, unlike in file_name_of, so a profile's file name
    // "out\log.csv" gives the stem "log".
    const auto slash = name.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    const auto dot = last.find_last_of('.');
    // Cuts at the last dot only: "log.2024.csv" gives "log.2024", while ".csv" stays whole.
    return dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
}

// The path with `ext` in place of its extension (kept when it already is `ext`, any case).
std::string with_extension(const std::string& path, const std::string& ext) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    const std::string suffix = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    // Only the path's own suffix is lower-cased, so `ext` must come in lower case with its dot.
    // "Log.CSV" is then kept for ".csv".
    if (to_lower(suffix) == ext) return path;
    // "log.txt" becomes "log.csv" and "log", whose suffix is empty, becomes "log.csv" as well;
    // "v1.2" becomes "v1.csv" because ".2" counts as the extension.
    return path.substr(0, path.size() - suffix.size()) + ext;
}

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as a taken
// name.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Accepts ASCII digits alone, whatever the locale, and exactly `n` of them.
bool is_digits(std::string_view text, std::size_t n) {
    return text.size() == n && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<base>_YYYYMMDD_HHMMSS_ffffff" or "<base>" itself.
bool own_stem(const std::string& stem, const std::string& base) {
    if (stem == base) return true;
    // The 23 characters are "_" + 8 + "_" + 6 + "_" + 6, so base "log" accepts
    // "log_20240131_101500_000042" (26 characters) and refuses "log_extra". The size test also
    // makes the fixed positions below valid. Any change to file_stamp's layout must be repeated
    // here, or the folder policy stops recognising its own files.
    if (stem.size() != base.size() + 23 || stem.compare(0, base.size(), base) != 0) return false;
    const std::string_view rest = std::string_view(stem).substr(base.size());
    return rest[0] == '_' && is_digits(rest.substr(1, 8), 8) && rest[9] == '_' && is_digits(rest.substr(10, 6), 6) &&
           rest[16] == '_' && is_digits(rest.substr(17, 6), 6);
}

// A free "<folder>/<base>_<stamp><ext>", moving on by a microsecond while the name is taken.
std::string stamped_name(const std::string& folder, const std::string& base, const std::string& ext,
                         std::chrono::system_clock::time_point at) {
    // A million tries cover one second of stamps after `at`. If all of them are taken the run
    // fails instead of overwriting a file.
    for (int i = 0; i < 1000000; ++i) {
        const std::string candidate =
            folder + "/" + base + "_" + ExportManager::file_stamp(at + std::chrono::microseconds(i)) + ext;
        if (!exists(candidate)) return candidate;
    }
    throw IoError("No hay un nombre libre para '" + base + ext + "'.");
}

// Removes "<name>.<hex>.tmp" files that a killed writer of the target left.
void remove_stale_temps(const std::string& target) {
    // The caller must hold the target's lock: the temporary of a writer still at work has the same
    // kind of name and would be deleted too.
    const std::string name = file_name_of(target);
    const QDir dir(qs(folder_of(target)));
    const QString prefix = qs(name + ".");
    for (const QString& entry : dir.entryList({prefix + "*.tmp"}, QDir::Files | QDir::Hidden)) {
        // The 4 is the length of ".tmp": for target "log.csv", the entry "log.csv.1a2b3c4d.tmp"
        // leaves "1a2b3c4d".
        const QString middle = entry.mid(prefix.size(), entry.size() - prefix.size() - 4);
        // The length and hex tests keep other people's files out of the clean-up:
        // "log.csv.backup.tmp" leaves "backup", six characters, and stays.
        if (middle.size() < 8 || middle.size() > 32) continue;
        bool hex = true;
        for (QChar c : middle) hex = hex && (c.isDigit() || (c.toLower() >= 'a' && c.toLower() <= 'f'));
        if (hex) QFile::remove(dir.filePath(entry));
    }
}

// Takes the code as an argument because a close() between the failure and the throw may change
// errno. The message names the file without its folder, and the exception carries the code as
// well.
[[noreturn]] void raise_errno(const std::string& what, const std::string& path, int code) {
    throw IoError(what + " '" + file_name_of(path) + "': " + std::strerror(code), code);
}

// The file's rows read back for an append, and what a plain append needs to know of it.
struct ExistingFile {
    // For XLSX only these rows are filled. The CSV fields then keep their defaults, and size 0
    // also marks a CSV that is missing or empty.
    std::vector<Json> rows;
    std::vector<std::string> header;  // CSV: the header record
    std::size_t size = 0;             // CSV: bytes read
    bool ends_at_record = false;      // CSV: the last byte ends a line
};

// Loads the whole file and turns each record after the first into an object keyed by the header.
// Every value comes back as text, including those that were numbers when written.
ExistingFile read_existing_csv(const std::string& path, const std::string& delimiter) {
    ExistingFile out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A log that does not exist yet is an empty one; every other open error ends the run, so
        // an unreadable log is not taken for empty and replaced.
        if (errno == ENOENT) return out;
        raise_errno("No se puede leer", path, errno);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came; the same read is simply
            // repeated.
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            raise_errno("No se puede leer", path, code);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Counts the raw bytes, byte order mark included and before any UTF-8 repair, because
    // append_synced compares this number with the size on disk.
    out.size = bytes.size();
    // Without a closing line break the first appended row would run into the last old one;
    // write_rows then replaces the whole file.
    out.ends_at_record = !bytes.empty() && bytes.back() == '\n';
    std::string_view text = bytes;
    // A byte order mark left in place would become part of the first column's name, and the header
    // would no longer match the columns being written.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Only the first character of the delimiter counts, and an empty one means ';'.
    const auto records = parse_csv_records(to_valid_utf8(text), delimiter.empty() ? ';' : delimiter[0]);
    // Must come before the header is taken: with no records there is no front element, and
    // records.size() - 1 would wrap around.
    if (records.empty()) return out;
    out.header = records.front();
    out.rows.reserve(records.size() - 1);
    for (std::size_t r = 1; r < records.size(); ++r) {
        Json row = Json::object();
        auto& obj = row.get_ref<Json::object_t&>();
        for (std::size_t c = 0; c < out.header.size(); ++c) {
            // A record shorter than the header is filled up with ""; fields beyond the header are
            // left out.
            std::string value = c < records[r].size() ? records[r][c] : std::string();
            const auto it = obj.find(out.header[c]);
            // When a column name occurs twice the last field wins: header "A;A" with the record
            // "1;2" gives A = "2".
            if (it != obj.end()) it->second = std::move(value);
            else obj.emplace(out.header[c], std::move(value));
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

// A value as an Excel cell keeps it: guarded text, numbers as reals, non-finite reals as
// their text, null as "".
Json stored_xlsx_value(const Json& value, bool fresh) {
    // `fresh` marks a row not yet written, which still has to go through the formula guard and the
    // text limits. A row read back from the sheet is taken as it stands, so both forms can be
    // compared.
    const Json v = fresh ? formula_guard(value) : value;
    if (v.is_null()) return "";
    if (v.is_number()) {
        // All numbers become reals, so a fresh integer 5 and the 5.0 read back from a sheet give
        // the same signature.
        const double d = v.get<double>();
        if (!std::isfinite(d)) return py_repr(d);
        return d;
    }
    if (!fresh || !v.is_string()) return v;
    std::string text = to_valid_utf8(v.get_ref<const std::string&>());
    // Cuts the text at its first NUL character: "ab", NUL, "cd" is compared as "ab".
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    // The limit counts UTF-16 units, and a text never has more of those than UTF-8 bytes. The
    // cheap byte count therefore decides first, and only long texts are measured exactly.
    if (text.size() > XLSX_CELL_TEXT_MAX && utf16_length(text) > XLSX_CELL_TEXT_MAX)
        text = utf16_prefix(text, XLSX_CELL_TEXT_MAX);
    return text;
}

// Brings every cell to its stored form before the signature is taken; without this a row already
// in the workbook could look new and be added again. Anything but an object gives an empty
// signature.
std::string xlsx_signature(const Json& row, bool fresh) {
    if (!row.is_object()) return {};
    Json stored = Json::object();
    for (auto it = row.begin(); it != row.end(); ++it) stored[it.key()] = stored_xlsx_value(it.value(), fresh);
    return row_signature(stored);
}

// True when the time-stamp keys already stand in the row order (a stable sort keeps them).
bool in_row_order(const std::vector<Json>& rows, const std::string& row_order) {
    // Every value other than "NEWEST_FIRST" means oldest first.
    const bool newest_first = row_order == "NEWEST_FIRST";
    std::string previous;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string key = timestamp_key(rows[i]);
        // The comparison is strict, so equal time stamps count as ordered: oldest first, the keys
        // a, b, b pass and b, a fail. An empty list or a single row passes too.
        if (i && (newest_first ? previous < key : key < previous)) return false;
        previous = std::move(key);
    }
    return true;
}

// Appends the bytes and syncs; on failure cuts the file back to `expected_size` and raises.
// False (nothing written) when the file no longer has the size that was read.
bool append_synced(const std::string& path, std::size_t expected_size, const std::string& bytes) {
    // Opened without O_CREAT: the file must still be there, since only new lines without a header
    // are written. A file that has vanished raises an error.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        // Refused access gets its own message, which tells the operator to close the file in other
        // applications.
        if (code == EACCES || code == EPERM)
            throw IoError("No se puede escribir '" + file_name_of(path) +
                              "'. Cierra el archivo si está abierto en otra aplicación.",
                          code);
        raise_errno("No se pudo escribir", path, code);
    }
    struct stat st {};
    // The size shows whether a program that does not use the lock file changed the log after it
    // was read. False tells write_rows to replace the whole file instead.
    if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != expected_size) {
        ::close(fd);
        return false;
    }
    std::size_t done = 0;
    int code = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            code = errno;
            break;
        }
        // write() may accept only part of the bytes; the loop goes on from the first one not yet
        // taken.
        done += static_cast<std::size_t>(n);
    }
    // A failed sync counts as a failed write, so success is reported only after the system has
    // accepted the data as stored.
    if (!code && ::fsync(fd) != 0) code = errno;
    // Half a line left at the end would spoil the next read, so the file goes back to its former
    // length. The first error code was saved above because these calls may set errno themselves.
    if (code) {
        (void)::ftruncate(fd, static_cast<off_t>(expected_size));
        (void)::fsync(fd);
        ::close(fd);
        raise_errno("No se pudo escribir", path, code);
    }
    ::close(fd);
    return true;
}

// A file the folder policy may delete, with its modification time in nanoseconds since 1970.
struct Candidate {
    std::string path;
    std::int64_t mtime_ns;
};

void apply_folder_policy(const Json& profile, const std::string& folder, const std::string& base,
                         const std::string& ext) {
    // Every other strategy, GROUP_BY_DATE included, deletes nothing.
    if (to_upper(str(profile, "folder_strategy")) != "DELETE_OLDEST_10_PERCENT") return;
    const std::int64_t limit = std::max<std::int64_t>(1, whole(profile, "folder_limit", 900));
    std::vector<Candidate> files;
    const QDir dir(qs(folder));
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
        const std::string name = u8(info.fileName());
        const auto dot = name.find_last_of('.');
        // The file's extension is lower-cased for the comparison, so "LOG.CSV" passes this test
        // for ".csv"; the base name in own_stem must match in exact case.
        if (dot == std::string::npos || dot == 0 || to_lower(name.substr(dot)) != ext) continue;
        if (!own_stem(name.substr(0, dot), base)) continue;
        struct stat st {};
        const std::string path = folder + "/" + name;
        // The listing follows links and lstat does not, so a link to a regular file is left out
        // here and cannot be deleted. A file that disappeared since the listing is skipped as
        // well.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({path, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    // Nothing is deleted below the limit. The file just written is counted, because the policy
    // runs after the write.
    if (static_cast<std::int64_t>(files.size()) < limit) return;
    // One tenth of the limit, rounded up: 900 gives 90, so a folder that reaches 900 files goes
    // down to 810; 25 gives (25 + 9) / 10 = 3.
    const std::int64_t remove = std::max<std::int64_t>(1, (limit + 9) / 10);
    std::stable_sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
        return a.mtime_ns < b.mtime_ns;
    });
    // A file that cannot be deleted stays and raises nothing, since the export itself has already
    // been written.
    for (std::int64_t i = 0; i < remove && i < static_cast<std::int64_t>(files.size()); ++i)
        (void)::unlink(files[static_cast<std::size_t>(i)].path.c_str());
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Holds the target's lock file for the scope. A folder where no lock file may be created
// is not shared with another writer of ours: the run goes on and the writer reports.
class TargetLock {
public:
    // Waits up to LOCK_WAIT_MS for another writer. The lock is released when the QLockFile member
    // is destroyed, so the object must live until the last change to the target and its folder.
    explicit TargetLock(const std::string& target) : lock_(qs(target + ".lock")) {
        lock_.setStaleLockTime(0);  // only a dead holder makes it stale
        if (lock_.tryLock(ExportManager::LOCK_WAIT_MS)) return;
        if (lock_.error() == QLockFile::LockFailedError && torn_lock_file(target + ".lock")) {
            // A writer killed between creating the lock file and writing its pid leaves a file
            // Qt never calls stale: without this every later export of the target would fail.
            log().warning("Removing a lock file without a holder: " + target + ".lock");
            lock_.removeStaleLockFile();
            if (lock_.tryLock(ExportManager::LOCK_WAIT_MS)) return;
        }
        // Still held after the wait: the run fails before anything is read or written, and trigger
        // reports it.
        if (lock_.error() == QLockFile::LockFailedError)
            throw IoError("El archivo '" + file_name_of(target) +
                          "' está siendo escrito por otro proceso; inténtalo de nuevo.");
        if (lock_.error() == QLockFile::PermissionError) {
            log().warning("Export without a lock file (no permission): " + target);
            return;
        }
        throw IoError("No se pudo crear el bloqueo de '" + file_name_of(target) + "'.");
    }
private:
    // The lock file names no holder (empty or cut short) and was not written just now.
    bool torn_lock_file(const std::string& path) {
        qint64 pid = 0;
        QString host, app;
        // Readable lock data names a holder, and then Qt's own stale check is the one that
        // decides.
        if (lock_.getLockInfo(&pid, &host, &app)) return false;
        const QFileInfo info(qs(path));
        // The age test protects a writer that has just created its lock file and not yet written
        // its pid: a file younger than the wait time is left alone.
        return info.exists() && info.lastModified().msecsTo(QDateTime::currentDateTime()) > ExportManager::LOCK_WAIT_MS;
    }

    QLockFile lock_;
};

}  // namespace

// Where a run writes. `base` has neither stamp nor extension and `ext` is lower case with its dot,
// the form the folder policy compares with. `path` may bear another name when the user or a fixed
// path chose it.
struct ExportManager::Target {
    std::string path;
    std::string base;
    std::string ext;
};

ExportManager::ExportManager(const HmiProject& project, TagStore& tags, Stage4Storage* storage,
                             AuditTrailEngine* audit_engine, bool allow_automatic, QObject* parent)
    : QObject(parent),
      project_(&project),
      tags_(&tags),
      storage_(storage),
      allow_automatic_(allow_automatic),
      provider_(project, tags, storage) {
    // Filled before the change signal is connected, so the first change of a tag already has an
    // OldValue. A tag without a value is stored as null, which on_tag_changed treats as no earlier
    // value.
    for (const std::string& name : tags.names()) last_values_[name] = tags.get(name, Json());
    // Only the interval is set here; start() sets the timer going.
    timer_.setInterval(TIMER_MS);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    connect(&tags, &TagStore::changed, this, &ExportManager::on_tag_changed);
    // Goes through the setter so that the signal connection and the provider receive the same
    // engine.
    set_audit_engine(audit_engine);
}

ExportManager::~ExportManager() = default;

std::string ExportManager::file_stamp(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto since = at.time_since_epoch();
    auto secs = duration_cast<seconds>(since);
    auto micros = duration_cast<microseconds>(since - secs).count();
    // The cast to seconds rounds towards zero, so times before 1970 leave negative microseconds:
    // -0.25 s gives 0 and -250000, corrected to -1 s and 750000.
    if (micros < 0) {
        micros += 1000000;
        secs -= seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&t, &local);
    char text[96];
    // Fixed widths with leading zeros give 22 characters each time. own_stem checks these
    // positions, and resolve_target takes the first eight as the date.
    std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d_%06d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(micros));
    return text;
}

// Takes over the whole list, each record normalised first. by_id_ holds positions in profiles_, so
// both must be rebuilt together; when an id is repeated, trigger finds the later record.
void ExportManager::configure(const Json& profiles) {
    profiles_.clear();
    by_id_.clear();
    if (profiles.is_array()) {
        for (const Json& record : profiles) {
            Json profile = normalize_export_profile(record);
            by_id_[str(profile, "profile_id")] = profiles_.size();
            profiles_.push_back(std::move(profile));
        }
    }
    // With no due time stored, tick treats an INTERVAL profile as due at once. After a change
    // during operation such profiles therefore run at the next tick instead of waiting out an
    // interval.
    next_due_.clear();
    // Errors of profiles that still exist are kept; those whose id is gone are dropped.
    for (auto it = last_errors_.begin(); it != last_errors_.end();)
        it = by_id_.count(it->first) ? std::next(it) : last_errors_.erase(it);
}

std::vector<std::string> ExportManager::validate_profile(const Json& profile) const {
    return export_profile_errors(profile, tags_ ? tags_->names() : std::vector<std::string>{}, project_);
}

void ExportManager::set_alarm_engine(AlarmEngine* engine) {
    // The same engine is left alone only while its connection is still valid, which prevents a
    // second connection and thus two exports per event. A null engine needs no connection.
    if (engine == alarms_.data() && (engine == nullptr || alarm_connection_)) return;
    if (alarm_connection_) disconnect(alarm_connection_);
    alarm_connection_ = {};
    alarms_ = engine;
    if (engine) alarm_connection_ = connect(engine, &AlarmEngine::event_added, this, &ExportManager::on_alarm_event);
}

void ExportManager::set_audit_engine(AuditTrailEngine* engine) {
    if (engine != audit_.data() || (engine && !audit_connection_)) {
        if (audit_connection_) disconnect(audit_connection_);
        audit_connection_ = {};
        audit_ = engine;
        if (engine)
            audit_connection_ = connect(engine, &AuditTrailEngine::event_added, this, &ExportManager::on_audit_event);
    }
    // Outside the condition on purpose of order: the provider is given the engine on every call,
    // even when the signal connection stays as it was.
    provider_.set_audit_engine(engine);
}

void ExportManager::start() {
    // A second start changes nothing; the due times already running are kept.
    if (running_) return;
    running_ = true;
    const auto now = clock().monotonic();
    for (const Json& profile : profiles_) {
        const std::int64_t seconds = std::max<std::int64_t>(1, whole(profile, "interval_seconds", 30));
        // The first automatic run comes one full interval after the start, not immediately.
        next_due_[str(profile, "profile_id")] = due_after(now, seconds);
    }
    // Without permission for automatic runs the manager still counts as running, but no timer
    // drives tick().
    if (allow_automatic_) timer_.start();
}

// Does not break off an export already in progress. The due times stay in the map until the next
// start() sets them again.
void ExportManager::stop() {
    timer_.stop();
    running_ = false;
}

void ExportManager::tick() {
    try {
        if (!automatic()) return;
        // Due profiles are copied first and run afterwards: a run may open a nested event loop
        // that calls configure(), which would invalidate a loop over profiles_.
        std::vector<Json> due;
        const auto now = clock().monotonic();
        for (const Json& profile : profiles_) {
            if (!truthy(profile.value("enabled", Json(true))) || str(profile, "trigger") != "INTERVAL") continue;
            const std::string id = str(profile, "profile_id");
            const auto it = next_due_.find(id);
            // The monotonic clock keeps intervals right when the wall clock is adjusted. A profile
            // without an entry counts as due.
            if (it != next_due_.end() && now < it->second) continue;
            // Counted from this tick and set before the run, so missed intervals are not made up
            // and a failing profile waits its full interval too. With 30 s, due at 100 and seen at
            // 130, the next run is at 160.
            next_due_[id] = due_after(now, std::max<std::int64_t>(1, whole(profile, "interval_seconds", 30)));
            due.push_back(profile);
        }
        for (const Json& profile : due) trigger(str(profile, "profile_id"), {}, "INTERVAL");
    } catch (const std::exception& e) {
        // Exceptions end here because this runs as a timer slot, and none may pass through Qt's
        // event loop.
        log().error(std::string("Export tick: ") + e.what());
    } catch (...) {
        log().error("Export tick: unknown error");
    }
}

void ExportManager::on_tag_changed(const QString& qname, const Json& value) {
    try {
        const std::string name = u8(qname);
        Json previous;
        const auto seen = last_values_.find(name);
        if (seen != last_values_.end()) previous = seen->second;
        // Stored before the automatic() check, so values stay current while automatic exports are
        // off and the next logged row shows the right OldValue.
        last_values_[name] = value;
        if (!automatic() || !tags_) return;
        // A copy, because each trigger below may run a nested event loop in which configure()
        // replaces the list.
        const std::vector<Json> profiles = profiles_;
        for (const Json& profile : profiles) {
            if (!truthy(profile.value("enabled", Json(true)))) continue;
            const std::string id = str(profile, "profile_id");
            // For this source the change itself is the data, so the profile's "trigger" field is
            // not looked at; the second branch serves the other sources.
            if (str(profile, "source") == "TAG_CHANGES") {
                if (!lists_tag(tag_list(profile), name)) continue;
                // A signal that brings an equal value, such as 1 after 1.0, writes no row. With no
                // earlier value the row is always written, with OldValue "".
                if (!previous.is_null() && same_value(previous, value)) continue;
                const Json* record = tags_->find(name);
                const auto field = [&](const char* key) -> Json {
                    // Missing fields become "" so that each row has the same columns; a CSV log
                    // can then be extended without rewriting its header.
                    if (!record || !record->is_object()) return "";
                    const auto it = record->find(key);
                    return it == record->end() || it->is_null() ? Json("") : *it;
                };
                const std::string stamp = tags_->timestamp(name);
                Json row = Json::object();
                // A tag without a time stamp of its own gets the present time in UTC.
                row["Timestamp"] = stamp.empty() ? iso_utc(clock().now()) : stamp;
                row["Tag"] = name;
                row["OldValue"] = previous.is_null() ? Json("") : previous;
                row["NewValue"] = value;
                row["Quality"] = field("quality");
                row["Driver"] = field("driver");
                row["Device"] = field("device_id");
                row["Address"] = field("address");
                row["Description"] = field("description");
                // The finished row goes along with the call, so run() does not ask the provider.
                trigger(id, {}, "SOURCE_EVENT:TAG_CHANGE:" + name, std::vector<Json>{row});
            } else if (str(profile, "trigger") == "TAG_CHANGE" && str(profile, "trigger_tag") == name) {
                // No row is passed: the change is only the signal to read the profile's own
                // source.
                trigger(id, {}, "TAG_CHANGE:" + name);
            }
        }
    } catch (const std::exception& e) {
        log().error(std::string("Export tag change: ") + e.what());
    } catch (...) {
        log().error("Export tag change: unknown error");
    }
}

void ExportManager::on_alarm_event(const Json& event) {
    try {
        if (!automatic() || !event.is_object()) return;
        const auto text = [&](const char* key) -> Json {
            const auto it = event.find(key);
            return it == event.end() || it->is_null() ? Json("") : *it;
        };
        const std::vector<Json> profiles = profiles_;
        for (const Json& profile : profiles) {
            if (!truthy(profile.value("enabled", Json(true)))) continue;
            const std::string id = str(profile, "profile_id");
            // Here the event itself becomes the single row. With the ALARM_EVENT trigger below, it
            // merely starts an export of whatever source the profile names.
            if (str(profile, "source") == "ALARM_EVENTS") {
                if (!lists_tag(tag_list(profile), to_text(text("tag")))) continue;
                Json row = Json::object();
                const std::string ts = to_text(text("ts_iso"));
                row["Timestamp"] = ts.empty() ? iso_utc(clock().now()) : ts;
                row["Event"] = text("event_type");
                row["Priority"] = text("priority");
                row["Name"] = text("name");
                row["Group"] = text("group");
                row["Area"] = text("area");
                row["Tag"] = text("tag");
                row["Value"] = text("value");
                row["Quality"] = text("quality");
                row["Message"] = text("message");
                row["Info"] = text("info");
                row["State"] = text("state");
                const auto count = event.find("occurrence_count");
                // A missing count becomes the number 0, not "", which keeps the column numeric.
                row["OccurrenceCount"] = count == event.end() || count->is_null() ? Json(0) : *count;
                row["User"] = text("user_name");
                row["AlarmID"] = text("alarm_id");
                trigger(id, {}, "SOURCE_EVENT:ALARM", std::vector<Json>{row});
            } else if (str(profile, "trigger") == "ALARM_EVENT") {
                trigger(id, {}, "ALARM_EVENT");
            }
        }
    } catch (const std::exception& e) {
        log().error(std::string("Export alarm event: ") + e.what());
    } catch (...) {
        log().error("Export alarm event: unknown error");
    }
}

void ExportManager::on_audit_event(const Json& event) {
    try {
        if (!automatic() || !event.is_object()) return;
        const auto text = [&](const char* key) -> Json {
            const auto it = event.find(key);
            return it == event.end() || it->is_null() ? Json("") : *it;
        };
        const std::string action = to_upper(to_text(text("action_type")));
        const std::string source = to_upper(to_text(text("source")));
        // run() records each export as DATABASE_EXPORT from EXPORT. Without this exit an audit log
        // profile would export that record, create another one and go on without end. Both action
        // and source must match, so the same action from elsewhere is still logged.
        if ((action == "DATABASE_EXPORT" || action == "DATA_CONNECTOR_SEND") &&
            (source == "EXPORT" || source == "INTEGRATION"))
            return;
        const std::vector<Json> profiles = profiles_;
        for (const Json& profile : profiles) {
            if (!truthy(profile.value("enabled", Json(true)))) continue;
            // Unlike the tag and alarm event sources, this one also demands the SOURCE_EVENT
            // trigger.
            if (str(profile, "source") != "AUDIT_EVENTS" || str(profile, "trigger") != "SOURCE_EVENT") continue;
            if (!lists_tag(tag_list(profile), to_text(text("tag")))) continue;
            Json row = Json::object();
            const std::string ts = to_text(text("ts_iso"));
            row["Timestamp"] = ts.empty() ? iso_utc(clock().now()) : ts;
            row["User"] = text("user_name");
            row["Action"] = text("action_type");
            row["Description"] = text("description");
            row["Object"] = text("object_name");
            row["Screen"] = text("screen");
            row["Tag"] = text("tag");
            row["OldValue"] = text("old_value");
            row["NewValue"] = text("new_value");
            row["Result"] = truthy(event.value("success", Json(false))) ? "OK" : "ERROR";
            row["EventUUID"] = text("event_uuid");
            row["SessionID"] = text("session_id");
            row["Source"] = text("source");
            row["Category"] = text("category");
            trigger(str(profile, "profile_id"), {}, "SOURCE_EVENT:AUDIT", std::vector<Json>{row});
        }
    } catch (const std::exception& e) {
        log().error(std::string("Export audit event: ") + e.what());
    } catch (...) {
        log().error("Export audit event: unknown error");
    }
}

// Passes no rows, which means "read the source"; that differs from an empty list, which run()
// rejects as zero records.
std::optional<std::string> ExportManager::trigger(const std::string& profile_id, const ExportPathSelector& choose_path,
                                                  const std::string& reason) {
    return trigger(profile_id, choose_path, reason, std::nullopt);
}

// The common way in for manual, timed and event runs. Failures are not thrown to the caller: they
// go to fail(), which stores and announces them, and the result is then empty. On success the
// result is the path written.
std::optional<std::string> ExportManager::trigger(const std::string& profile_id, const ExportPathSelector& choose_path,
                                                  const std::string& reason,
                                                  const std::optional<std::vector<Json>>& rows) {
    struct RunGuard {
        std::set<std::string>& set;
        std::string id;
        ~RunGuard() { set.erase(id); }
    };
    try {
        const auto found = by_id_.find(profile_id);
        if (found == by_id_.end()) throw Error("Perfil de exportación no encontrado: " + profile_id);
        const Json profile = profiles_.at(found->second);  // a copy: a nested loop may reconfigure
        // A path dialog may run its own event loop, in which a tick or tag change can ask for the
        // same profile again. That second call fails here; other profiles are not held up.
        if (in_run_.count(profile_id))
            throw Error("La exportación '" + str(profile, "name") + "' ya está en curso.");
        in_run_.insert(profile_id);
        // Created only after the check and the insert: if it existed earlier, a rejected second
        // call would remove the id of the run still in progress.
        RunGuard guard{in_run_, profile_id};
        // A selector passed with the call takes precedence over the manager's own path_selector.
        const std::string path = run(profile, choose_path ? choose_path : path_selector, reason, rows);
        last_errors_.erase(profile_id);
        // A listener that throws must not turn a finished export into a failed one. The guard is
        // still alive here, so a directly connected slot cannot start the same profile again.
        try {
            Q_EMIT exported(qs(profile_id), qs(path));
        } catch (...) {
        }
        return path;
    } catch (const std::exception& e) {
        fail(profile_id, e.what());
    } catch (...) {
        fail(profile_id, "Error desconocido en la exportación.");
    }
    return std::nullopt;
}

void ExportManager::fail(const std::string& profile_id, const std::string& message) {
    // Stored before the signal goes out, so a listener that asks for the last error already finds
    // this one.
    last_errors_[profile_id] = message;
    log().warning("Export " + profile_id + ": " + message);
    // Called from trigger's catch blocks, so an exception from a listener is swallowed here and
    // does not reach trigger's caller.
    try {
        Q_EMIT export_failed(qs(profile_id), qs(message));
    } catch (...) {
    }
}

std::string ExportManager::run(const Json& profile, const ExportPathSelector& chooser, const std::string& reason,
                               const std::optional<std::vector<Json>>& given_rows) {
    if (!truthy(profile.value("enabled", Json(true)))) throw Error("El perfil de exportación está deshabilitado.");
    // Checked on every run, not just at configuration, because the project's tags may have changed
    // since.
    const std::vector<std::string> errors = validate_profile(profile);
    if (!errors.empty()) throw ValueError("Configuración inválida: " + joined(errors, " | "));
    const std::string source = str(profile, "source");
    std::vector<Json> rows;
    if (given_rows) {
        rows = *given_rows;
    } else if (is_direct_event_source(source)) {
        throw ValueError(source +
                         " es una fuente por evento. El log se escribe automáticamente cuando ocurre el evento; "
                         "'Exportar ahora' no inventa un evento.");
    } else {
        rows = provider_.rows(source, tag_list(profile), safe_float(profile.value("lookback_minutes", Json(60.0)), 60.0),
                              whole(profile, "max_rows", DatasetProvider::DEFAULT_MAX_ROWS));
    }
    // Tested before the target is resolved, so an empty source neither asks the user for a path
    // nor creates a folder.
    if (rows.empty())
        throw ValueError("La fuente " + source +
                         " devolvió 0 registros. No se creó un archivo vacío. Revisa TAGs seleccionados, "
                         "Historian/Audit local, filtros y ventana histórica.");
    const Target target = resolve_target(profile, chooser);
    write_rows(profile, target, rows);

    if (audit_) {
        AuditAction action;
        action.action_type = "DATABASE_EXPORT";
        action.description = "Export " + str(profile, "name") + " -> " + target.path;
        // "rows" is the number handed to the writer; duplicates skipped in the log are included in
        // it.
        action.details = Json{{"profile_id", str(profile, "profile_id")},
                              {"reason", reason},
                              {"rows", static_cast<std::int64_t>(rows.size())},
                              {"mode", str(profile, "write_mode")}};
        action.source = "EXPORT";
        action.category = "SYSTEM";
        // The file is already written at this point, so a failing audit record is logged and the
        // export still counts as done.
        try {
            audit_->record_action(action);
        } catch (const std::exception& e) {
            log().error(std::string("Export audit record: ") + e.what());
        }
    }
    return target.path;
}

// A saved project exports to "Exports" beside its file; an unsaved one to a folder of its name
// under the program data, or "Proyecto" when it has no name.
std::string ExportManager::project_export_folder() const {
    if (project_->current_file && !project_->current_file->empty()) {
        const QFileInfo file(qs(*project_->current_file));
        return u8(QDir::cleanPath(file.absoluteDir().absolutePath())) + "/Exports";
    }
    const std::string name = project_->name.empty() ? std::string("Proyecto") : project_->name;
    return program_data_root() + "/exports/" + name;
}

ExportManager::Target ExportManager::resolve_target(const Json& profile, const ExportPathSelector& chooser) const {
    Target target;
    // Every format other than XLSX is written as CSV.
    target.ext = str(profile, "format") == "XLSX" ? ".xlsx" : ".csv";
    // Any folder or extension typed in the name is dropped and the format decides: "out/log.txt"
    // in an XLSX profile gives "log.xlsx".
    target.base = stem_of(str(profile, "filename"));
    if (target.base.empty()) target.base = "orva_log";
    const bool new_file = str(profile, "write_mode") == "NEW_FILE_EACH_RUN";
    // Read once for both the file name and the date folder; two readings around midnight could put
    // a file into the wrong day's folder.
    const auto now = clock().now();
    const std::string file_name = target.base + (new_file ? "_" + file_stamp(now) : std::string()) + target.ext;
    const std::string destination = str(profile, "destination");
    // Absolute paths are used as given after tidying; relative ones start at the project's export
    // folder, not at the process's working directory.
    const auto under_exports = [&](const std::string& path) {
        const QString p = qs(path);
        if (QDir::isAbsolutePath(p)) return u8(QDir::cleanPath(p));
        return u8(QDir::cleanPath(qs(project_export_folder()) + "/" + p));
    };
    std::string path;
    if (destination == "ASK_RUNTIME") {
        if (!chooser) throw ValueError("Este perfil requiere seleccionar la ruta al ejecutar.");
        const std::string answer = chooser(profile, file_name);
        // A blank answer is a cancelled dialog. It leaves as an exception, so trigger reports it
        // as a failed run and nothing is written.
        if (trimmed(answer).empty()) throw ValueError("Exportación cancelada: no se seleccionó una ruta.");
        path = with_extension(u8(QDir::cleanPath(QFileInfo(qs(answer)).absoluteFilePath())), target.ext);
        make_dirs(folder_of(path));
    } else if (destination == "FIXED_FILE") {
        path = with_extension(under_exports(str(profile, "path")), target.ext);
        make_dirs(folder_of(path));
        // With a new file per run only the folder of the fixed path is used: "out/log.csv" with
        // the file name "run" gives "out/run_<stamp>.csv".
        if (new_file) path = folder_of(path) + "/" + file_name;
    } else {
        std::string folder = destination == "FIXED_DIRECTORY" ? under_exports(str(profile, "path"))
                                                               : project_export_folder();
        // The first eight characters of the stamp are the date, so a run on 31 January 2024 goes
        // into the subfolder "20240131".
        if (to_upper(str(profile, "folder_strategy")) == "GROUP_BY_DATE") folder += "/" + file_stamp(now).substr(0, 8);
        make_dirs(folder);
        path = folder + "/" + file_name;
    }
    if (new_file && exists(path)) {
        path = stamped_name(folder_of(path), target.base, target.ext, now);
    }
    target.path = path;
    return target;
}

void ExportManager::write_rows(const Json& profile, const Target& target, const std::vector<Json>& rows) {
    const std::string format = str(profile, "format");
    const std::string mode = str(profile, "write_mode");
    const std::string row_order = str(profile, "row_order");
    const std::string delimiter = str(profile, "delimiter");
    const std::string sheet = str(profile, "sheet_name");
    const bool xlsx = format == "XLSX";

    // Must precede the clean-up and the read. Being the first local object that holds a resource,
    // it is released last, after the folder policy has finished.
    TargetLock lock(target.path);
    remove_stale_temps(target.path);

    // This mode hands the rows straight to the live writer; duplicates, row order and row limits
    // below do not apply to it.
    if (xlsx && mode == "LIVE_TABLE") {
        write_live_xlsx(target.path, rows, sheet, excel_);
        apply_folder_policy(profile, folder_of(target.path), target.base, target.ext);
        return;
    }

    const bool append = mode == "APPEND_LOG";
    const bool dedupe = truthy(profile.value("deduplicate", Json(true)));
    // Stays empty in the replacing modes, so there the checks for duplicates and limits see only
    // the new rows.
    ExistingFile existing;
    if (append) {
        if (xlsx) {
            struct stat st {};
            // A missing or zero-length workbook is a new log; the reader is called only when there
            // is content.
            if (::stat(target.path.c_str(), &st) == 0 && st.st_size > 0) existing.rows = read_xlsx_rows(target.path, sheet);
        } else {
            existing = read_existing_csv(target.path, delimiter);
        }
    }
    const auto signature = [&](const Json& row, bool fresh) {
        return xlsx ? xlsx_signature(row, fresh) : row_signature(row);
    };

    std::vector<Json> fresh;
    {
        // Sorted before duplicates are removed, so of equal rows in one batch the first in row
        // order stays.
        std::vector<Json> ordered = order_rows(rows, row_order);
        if (dedupe) {
            // The existing rows by signature hash; a hit is confirmed on the full signature.
            const std::hash<std::string> hash;
            // Holds positions instead of full signatures, which saves memory on long logs. It is a
            // multimap because different rows may share a hash.
            std::unordered_multimap<std::size_t, std::size_t> existing_by_hash;
            existing_by_hash.reserve(existing.rows.size());
            for (std::size_t i = 0; i < existing.rows.size(); ++i)
                existing_by_hash.emplace(hash(signature(existing.rows[i], false)), i);
            std::unordered_set<std::string> kept;
            for (Json& row : ordered) {
                std::string sig = signature(row, true);
                const auto [first, last] = existing_by_hash.equal_range(hash(sig));
                const bool old = std::any_of(first, last, [&](const auto& hit) {
                    return signature(existing.rows[hit.second], false) == sig;
                });
                // The insert fails for a signature already seen in this batch, so repeats among
                // the new rows are dropped as well as rows already in the file.
                if (!old && kept.insert(std::move(sig)).second) fresh.push_back(std::move(row));
            }
        } else {
            fresh = std::move(ordered);
        }
    }
    // The old rows are moved out, so existing.rows must not be read after this line; size, header
    // and ends_at_record remain usable. The new rows are copied because appending and rotating
    // still need them.
    std::vector<Json> combined = std::move(existing.rows);
    combined.insert(combined.end(), fresh.begin(), fresh.end());
    // True means the new rows can stand behind the old ones unchanged. Newer rows in a
    // NEWEST_FIRST log belong at the top, so they force a sort and a full rewrite.
    const bool kept_order = in_row_order(combined, row_order);
    if (!kept_order) combined = order_rows(combined, row_order);

    const std::int64_t limit = whole(profile, "max_file_rows", 50000);
    const std::string full_action = str(profile, "full_action");
    std::vector<Json> final_rows;
    bool rotated = false, dropped = false;
    // The limit counts old and new rows together; 0 means no limit.
    if (limit == 0 || full_action == "UNLIMITED" || static_cast<std::int64_t>(combined.size()) <= limit) {
        final_rows = std::move(combined);
    } else if (full_action == "STOP") {
        // Thrown before any write, so the existing log stays as it was.
        throw ValueError("El log alcanzó el límite de " + int_text(limit) + " filas. Política configurada: detener.");
    } else if (full_action == "DROP_OLDEST") {
        const auto keep = static_cast<std::ptrdiff_t>(limit);
        // Which end holds the oldest rows depends on the order. With 5 rows and limit 3, newest
        // first keeps rows 1 to 3 and oldest first keeps rows 3 to 5.
        if (row_order == "NEWEST_FIRST") final_rows.assign(combined.begin(), combined.begin() + keep);
        else final_rows.assign(combined.end() - keep, combined.end());
        dropped = true;
    } else {  // ROTATE_NEW
        // The fresh file starts with the new rows alone; the old ones stay complete in the
        // archive.
        std::vector<Json> batch = order_rows(fresh, row_order);
        if (static_cast<std::int64_t>(batch.size()) > limit)
            throw ValueError("Un solo lote contiene " + int_text(static_cast<std::int64_t>(batch.size())) +
                             " filas y supera el máximo de " + int_text(limit) +
                             ". Aumenta 'Máx. filas por archivo' para evitar pérdida de datos.");
        // Every new row was already in the log, so there is nothing to begin a new file with and
        // no archive is made.
        if (batch.empty()) {
            final_rows = std::move(combined);
        } else {
            if (exists(target.path)) {
                // The archive is named after the target file itself, not after the profile's base
                // name, since a chosen or fixed path may differ from it.
                const std::string archive =
                    stamped_name(folder_of(target.path), stem_of(file_name_of(target.path)), target.ext, clock().now());
                // The archive stands in the same folder, so this is a plain rename without
                // copying. A failure stops the run before the old log can be overwritten.
                if (::rename(target.path.c_str(), archive.c_str()) != 0)
                    raise_errno("No se pudo archivar", target.path, errno);
            }
            final_rows = std::move(batch);
            rotated = true;
        }
    }

    if (xlsx) {
        // A workbook is written anew as a whole even when rows are only added.
        write_pretty_xlsx(target.path, final_rows, sheet, truthy(profile.value("xlsx_pretty", Json(true))));
    } else {
        const std::vector<std::string> columns = column_list(final_rows);
        // Adding lines is right only if the old bytes stay valid as they are: no rotation, no
        // dropped or moved rows, a complete last line, and the same columns in the same order. A
        // new column, for instance, needs a new header and therefore a full rewrite.
        const bool plain_append = append && !rotated && !dropped && kept_order && existing.size > 0 &&
                                  existing.ends_at_record && existing.header == columns;
        bool done = false;
        if (plain_append) {
            // No new rows: the file already holds the result and is not touched.
            if (fresh.empty()) done = true;
            else done = append_synced(target.path, existing.size, csv_records(fresh, columns, delimiter));
        }
        // Also reached when append_synced found another file size. A log gets its header whatever
        // the profile says, because read_existing_csv takes the first record as the header and
        // would otherwise lose a data row.
        if (!done)
            write_csv_file(target.path, final_rows, delimiter, append || truthy(profile.value("include_header", Json(true))));
    }
    // Runs last, once the new file is in place and while the target's lock is still held; a failed
    // write never gets here, so it deletes no older exports.
    apply_folder_policy(profile, folder_of(target.path), target.base, target.ext);
}

}  // namespace orva
