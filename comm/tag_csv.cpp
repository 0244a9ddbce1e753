// Tag CSV format:
//   - UTF-8; export writes a byte-order mark, import reads with or without one;
//   - fields separated by ","; a field holding a comma, a double quote, CR or LF is
//     enclosed in double quotes, with each double quote inside written twice; a quoted
//     field may span lines;
//   - records end with CR LF (import also takes LF or CR alone);
//   - the first record holds the column names: name, device_id, driver, address, type,
//     poll_ms, writable, description. Import needs "name" and "address" (exact case);
//     other columns may be missing or in any order, unknown ones are ignored;
//   - poll_ms is a decimal whole number of milliseconds, writable "1" or "0".
// Line numbers in import messages count records: the column line is line 1; empty
// records are skipped and not counted.
#include "comm/tag_csv.h"

#include <QFile>
#include <QStringDecoder>

#include <cmath>
#include <optional>
#include <unordered_map>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/strings.h"
#include "core/project_document.h"
#include "core/tag_store.h"

namespace orva {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

void append_field(std::string& out, const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string field_text(const Json& row, const char* key, const std::string& fallback) {
    const auto it = row.find(key);
    if (it == row.end()) return fallback;
    return to_text(*it);
}

// Splits the text into records of fields.
class CsvReader {
public:
    explicit CsvReader(std::string_view text) : text_(text) {}

    // The next record; false at the end of the text.
    bool next(std::vector<std::string>& fields) {
        fields.clear();
        if (pos_ >= text_.size()) return false;
        std::string field;
        bool quoted = false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (quoted) {
                if (c != '"') {
                    field += c;
                } else if (pos_ < text_.size() && text_[pos_] == '"') {
                    field += '"';
                    ++pos_;
                } else {
                    quoted = false;
                }
                continue;
            }
            if (c == '"' && field.empty()) {
                quoted = true;
            } else if (c == ',') {
                fields.push_back(std::move(field));
                field.clear();
            } else if (c == '\r' || c == '\n') {
                if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
                break;
            } else {
                field += c;
            }
        }
        // A line with nothing on it is an empty record.
        if (!fields.empty() || !field.empty()) fields.push_back(std::move(field));
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool writable_word(const std::string& text) {
    return listed_true_word(text, {"1", "true", "yes", "si", "sí", "on", "write", "w"});
}

// poll_ms of a row: its whole part, 500 when empty, at least 50.
std::int64_t poll_of(const std::string& text) {
    const std::string t = trimmed(text);
    if (t.empty()) return 500;
    const std::optional<double> v = parse_real_text(t);
    // 2^62: far beyond any period, and safely inside int64.
    if (!v || !std::isfinite(*v) || std::fabs(*v) >= 4611686018427387904.0)
        throw ValueError("poll_ms no numérico: '" + t + "'");
    return std::max<std::int64_t>(50, static_cast<std::int64_t>(std::trunc(*v)));
}

}  // namespace

void export_tags(const std::string& path, const TagStore& tags) {
    std::string out = kBom;
    for (std::size_t i = 0; i < TAG_CSV_FIELDS.size(); ++i) {
        if (i) out += ',';
        out += TAG_CSV_FIELDS[i];
    }
    out += "\r\n";
    for (const std::string& name : tags.names()) {
        const Json* row = tags.find(name);
        if (!row) continue;
        const auto writable = row->find("writable");
        const bool can_write = writable == row->end() || bool_word(*writable);
        const auto poll = row->find("poll_ms");
        const std::int64_t poll_ms = poll == row->end() ? 500 : safe_int(*poll, 500);
        const std::string fields[8] = {
            name,
            field_text(*row, "device_id", ""),
            field_text(*row, "driver", "SIM"),
            field_text(*row, "address", ""),
            field_text(*row, "type", "REAL"),
            std::to_string(poll_ms),
            can_write ? "1" : "0",
            field_text(*row, "description", ""),
        };
        for (int i = 0; i < 8; ++i) {
            if (i) out += ',';
            append_field(out, fields[i]);
        }
        out += "\r\n";
    }
    try {
        atomic_write_file(path, out);
    } catch (const IoError&) {
        throw;
    } catch (const std::exception& e) {
        throw IoError(e.what());
    }
}

TagImportResult import_tags(const std::string& path, TagStore& tags, const ProjectData* project,
                            bool overwrite) {
    QFile file(qs(path));
    if (!file.open(QIODevice::ReadOnly)) throw IoError(path + ": " + u8(file.errorString()));
    const QByteArray bytes = file.readAll();
    file.close();

    // The whole file is checked first, so a bad byte changes nothing in the table.
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(bytes);
        (void)decoded;
        if (decoder.hasError()) throw ValueError("El archivo CSV no es UTF-8 válido.");
    }
    std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (text.substr(0, 3) == kBom) text.remove_prefix(3);

    CsvReader reader(text);
    std::vector<std::string> header;
    while (reader.next(header) && header.empty()) {}
    std::unordered_map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < header.size(); ++i) column[header[i]] = i;  // the last one wins
    std::string missing;
    for (const char* required : {"name", "address"}) {
        if (column.count(required)) continue;
        if (!missing.empty()) missing += ", ";
        missing += required;
    }
    if (!missing.empty()) throw ValueError("CSV inválido. Faltan columnas: " + missing);

    TagImportResult result;
    std::vector<std::string> fields;
    // A missing cell reads as nullopt (a missing column, or a row shorter than the header).
    auto cell = [&](const char* key) -> std::optional<std::string> {
        const auto it = column.find(key);
        if (it == column.end() || it->second >= fields.size()) return std::nullopt;
        return fields[it->second];
    };
    long long line = 1;
    bool any_updated = false;
    while (reader.next(fields)) {
        if (fields.empty()) continue;
        ++line;
        const std::string prefix = "Línea " + std::to_string(line) + ": ";
        try {
            const std::string name = trimmed(cell("name").value_or(""));
            if (name.empty()) throw ValueError("nombre vacío");
            const std::string device_id = trimmed(cell("device_id").value_or(""));
            std::string driver = trimmed(cell("driver").value_or(""));
            if (driver.empty() && !device_id.empty() && project) {
                if (const DeviceConfig* device = project->devices.find(device_id)) driver = device->driver_text();
            }
            if (driver.empty()) driver = "SIM";
            // The table's driver id form, also for a driver taken from the device.
            driver = to_upper(driver);
            std::replace(driver.begin(), driver.end(), ' ', '_');
            const std::string address = trimmed(cell("address").value_or(""));
            std::string type = to_upper(trimmed(cell("type").value_or("REAL")));
            if (type.empty()) type = "REAL";
            const std::int64_t poll_ms = poll_of(cell("poll_ms").value_or(""));
            const bool writable = writable_word(cell("writable").value_or("1"));
            const std::string description = trimmed(cell("description").value_or(""));

            if (tags.contains(name)) {
                if (!overwrite) {
                    result.errors.push_back(prefix + "'" + name + "' ya existe; omitido.");
                    continue;
                }
                Json& row = tags.meta(name);
                row["address"] = address;
                row["type"] = type;
                row["driver"] = driver;
                row["device_id"] = device_id;
                row["poll_ms"] = poll_ms;
                row["writable"] = writable;
                row["description"] = description;
                row["quality"] = driver == "SIM" ? "GOOD" : "OFFLINE";
                row["error"] = "";
                row["pending_write"] = nullptr;
                ++result.updated;
                any_updated = true;
                continue;
            }
            if (tags.add(name, address, type, driver, 0, description, device_id, poll_ms, writable))
                ++result.imported;
        } catch (const std::exception& e) {
            result.errors.push_back(prefix + e.what());
        }
    }
    // Rows edited in place emitted nothing; other threads must see them.
    if (any_updated) tags.invalidate_snapshot();
    Q_EMIT tags.structure_changed();
    return result;
}

}  // namespace orva
