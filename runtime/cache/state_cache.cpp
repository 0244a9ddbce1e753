#include "runtime/cache/state_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/atomic_file_writer.h"
#include "core/base/clock.h"
#include "core/base/number_text.h"
#include "core/tag_store.h"
#include "runtime/model/data_folders.h"

namespace orva {

namespace {

Json devices_map(const Json& devices) { return devices.is_object() ? devices : Json::object(); }

Json header(const std::string& project) {
    Json record = Json::object();
    record["format"] = STATE_CACHE_FORMAT;
    record["version"] = 1;
    record["timestamp"] = iso_utc(clock().now());
    record["project"] = project;
    return record;
}

std::string text_or_empty(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

Json build_cache(const TagStore& tags, const Json& devices, const std::string& project) {
    Json record = header(project);
    Json rows = tags.to_dict();
    record["tags"] = rows.is_object() ? std::move(rows) : Json::object();
    record["devices"] = devices_map(devices);
    return record;
}

Json build_cache(const TagSnapshot& tags, const Json& devices, const std::string& project) {
    Json record = header(project);
    Json rows = Json::object();
    for (std::size_t i = 0; i < tags.size(); ++i) rows[tags.name_at(i)] = tags.row_at(i);
    record["tags"] = std::move(rows);
    record["devices"] = devices_map(devices);
    return record;
}

void write_cache_record(const Json& record) {
    AtomicWriteOptions options;
    options.owner_only = true;
    atomic_write_file(state_cache_file(), pretty_json(record), options);
}

namespace {

// (name, row) of every tag in table order; the rows are only read while a text is laid out.
using RowRefs = std::vector<std::pair<const std::string*, const Json*>>;

// The text goes to the file in pieces of about this size while the rest is laid out.
constexpr std::size_t PIECE_BYTES = std::size_t(256) << 10;

// Lays text out into a kept string through a cursor and hands it to the file piece by
// piece: the string is grown in large steps and what it held before is overwritten in
// place (never zero-filled again).
class TextOut {
public:
    TextOut(std::string& text, AtomicFileWriter& file) : text_(text), file_(file) {
        text_.resize(text_.capacity());
        cursor_ = text_.data();
        end_ = cursor_ + text_.size();
    }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    void put(const char* bytes, std::size_t n) {
        if (static_cast<std::size_t>(end_ - cursor_) < n) grow(n);
        std::memcpy(cursor_, bytes, n);
        cursor_ += n;
    }
    void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
    // Hands a full piece to the file.
    void pass_on() {
        if (used() >= PIECE_BYTES) flush();
    }
    // Hands the rest to the file; the string keeps the last piece.
    void finish() {
        flush();
        text_.resize(last_);
    }

private:
    std::size_t used() const { return static_cast<std::size_t>(cursor_ - text_.data()); }

    void flush() {
        last_ = used();
        file_.write(std::string_view(text_.data(), last_));
        cursor_ = text_.data();
    }

    void grow(std::size_t n) {
        const std::size_t at = used();
        text_.resize(std::max({2 * text_.size(), at + n, std::size_t(1) << 16}));
        cursor_ = text_.data() + at;
        end_ = text_.data() + text_.size();
    }

    std::string& text_;
    AtomicFileWriter& file_;
    char* cursor_ = nullptr;
    char* end_ = nullptr;
    std::size_t last_ = 0;
};

// Lays out the rows as append_json does at their depth (names at level 2, row fields at
// level 3), with the common kinds written straight into the text. Every other value goes
// through append_json itself. A field name's text is kept by its position in the row and
// reused while the next rows have the same name there (a table's rows mostly share them).
class RowLayout {
public:
    explicit RowLayout(TextOut& out) : out_(out) {}

    // The rows are scattered in memory (every record, entry list and text of a value is a
    // block of its own), so one row after another would wait on memory at each step. Rows
    // further on are asked for step by step, each step reading only what an earlier one
    // fetched: the row, its entry list, the entries, their texts. (In the loop itself: a
    // function holding only prefetches would be taken for one without effect and dropped.)
    void rows(const RowRefs& rows) {
        const std::size_t count = rows.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (i + 12 < count) {
                __builtin_prefetch(rows[i + 12].first);
                __builtin_prefetch(rows[i + 12].second);
            }
            if (i + 9 < count) {
                if (const auto* entries = rows[i + 9].second->get_ptr<const Json::object_t*>())
                    __builtin_prefetch(entries);
            }
            if (i + 6 < count) {
                if (const auto* entries = rows[i + 6].second->get_ptr<const Json::object_t*>()) {
                    const char* line = reinterpret_cast<const char*>(entries->data());
                    const char* end = reinterpret_cast<const char*>(entries->data() + entries->size());
                    for (; line < end; line += 64) __builtin_prefetch(line);
                }
            }
            if (i + 3 < count) {
                if (const auto* entries = rows[i + 3].second->get_ptr<const Json::object_t*>()) {
                    for (const auto& entry : *entries) {
                        if (entry.first.size() > 15) __builtin_prefetch(entry.first.data());
                        if (const auto* text = entry.second.get_ptr<const std::string*>()) __builtin_prefetch(text);
                    }
                }
            }
            out_.put(i == 0 ? std::string_view("\n    ") : std::string_view(",\n    "));
            text(*rows[i].first, 2);
            out_.put(": ", 2);
            row(*rows[i].second);
            out_.pass_on();
        }
    }

private:
    struct Field {
        std::string key;
        std::string text;  // ",\n      \"key\": "
    };

    void row(const Json& record) {
        if (!record.is_object() || record.empty()) {
            other(record, 2);
            return;
        }
        out_.put("{", 1);
        std::size_t at = 0;
        for (const auto& entry : record.get_ref<const Json::object_t&>()) {
            const std::string& field = field_text(at, entry.first);
            // The first field has no comma before it.
            if (at == 0) out_.put(field.data() + 1, field.size() - 1);
            else out_.put(field);
            value(entry.second);
            ++at;
        }
        out_.put("\n    }", 6);
    }

    const std::string& field_text(std::size_t at, const std::string& key) {
        if (at == fields_.size()) fields_.emplace_back();
        Field& field = fields_[at];
        if (field.text.empty() || !json_detail::same_text(field.key, key)) {
            field.key = key;
            field.text = ",\n      ";
            append_json(field.text, Json(key), options_, 3);
            field.text += ": ";
        }
        return field.text;
    }

    void value(const Json& v) {
        switch (v.type()) {
        case Json::value_t::null: out_.put("null", 4); return;
        case Json::value_t::boolean:
            if (*v.get_ptr<const Json::boolean_t*>()) out_.put("true", 4);
            else out_.put("false", 5);
            return;
        case Json::value_t::number_integer: out_.put(int_text(*v.get_ptr<const Json::number_integer_t*>())); return;
        case Json::value_t::number_unsigned: out_.put(uint_text(*v.get_ptr<const Json::number_unsigned_t*>())); return;
        case Json::value_t::number_float: {
            const double d = *v.get_ptr<const Json::number_float_t*>();
            if (std::isfinite(d)) {
                out_.put(py_repr(d));
                return;
            }
            break;
        }
        case Json::value_t::string: text(v.get_ref<const std::string&>(), 3); return;
        default: break;
        }
        other(v, 3);
    }

    void text(const std::string& s, int level) {
        if (!json_text_is_plain(s, options_)) {
            other(Json(s), level);
            return;
        }
        out_.put("\"", 1);
        out_.put(s);
        out_.put("\"", 1);
    }

    void other(const Json& v, int level) {
        scratch_.clear();
        append_json(scratch_, v, options_, level);
        out_.put(scratch_);
    }

    TextOut& out_;
    const JsonWriteOptions options_;
    std::vector<Field> fields_;
    std::string scratch_;
};

// The file's text for the rows: what pretty_json of the record gives, laid out without a
// copy of the rows, by the caller's thread alone, and handed to `file` as it goes.
void cache_text(std::string& text, AtomicFileWriter& file, const RowRefs& rows, const Json& devices,
                const std::string& project) {
    const JsonWriteOptions options;
    // The header fields in their record order, then "tags" laid out row by row.
    std::string part = "{";
    const Json head = header(project);
    for (auto it = head.begin(); it != head.end(); ++it) {
        part += "\n  ";
        append_json(part, it.key(), options, 1);
        part += ": ";
        append_json(part, it.value(), options, 1);
        part += ',';
    }
    part += "\n  \"tags\": ";
    TextOut out(text, file);
    out.put(part);
    if (rows.empty()) {
        out.put("{}", 2);
    } else {
        out.put("{", 1);
        RowLayout(out).rows(rows);
        out.put("\n  }", 4);
    }
    part = ",\n  \"devices\": ";
    append_json(part, devices_map(devices), options, 1);
    part += "\n}";
    out.put(part);
    out.finish();
}

// The file is synced before the rename; the folder is not: the cache is rewritten every
// few seconds, and a rename that a power cut undoes leaves the previous whole cache.
void store_text(std::string& text, const RowRefs& rows, const Json& devices, const std::string& project) {
    AtomicWriteOptions options;
    options.owner_only = true;
    options.sync_folder = false;
    AtomicFileWriter file(state_cache_file(), options);
    cache_text(text, file, rows, devices, project);
    file.commit();
}

}  // namespace

void store_cache(const TagStore& tags, const Json& devices, const std::string& project, std::string* buffer) {
    RowRefs rows;
    rows.reserve(tags.size());
    tags.for_each_tag([&rows](const std::string& name, const Json& row) { rows.emplace_back(&name, &row); });
    std::string local;
    std::string& text = buffer ? *buffer : local;
    store_text(text, rows, devices, project);
}

void store_cache(const TagSnapshot& tags, const Json& devices, const std::string& project, std::string* buffer) {
    RowRefs rows;
    rows.reserve(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) rows.emplace_back(&tags.name_at(i), &tags.row_at(i));
    std::string local;
    std::string& text = buffer ? *buffer : local;
    store_text(text, rows, devices, project);
}

Json write_cache(const TagStore& tags, const Json& devices, const std::string& project) {
    Json record = build_cache(tags, devices, project);
    write_cache_record(record);
    return record;
}

Json write_cache(const TagSnapshot& tags, const Json& devices, const std::string& project) {
    Json record = build_cache(tags, devices, project);
    write_cache_record(record);
    return record;
}

Json read_cache() {
    try {
        const auto bytes = read_file_bytes(state_cache_file());
        if (!bytes) return Json::object();
        Json record = parse_json(*bytes);
        return record.is_object() ? record : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

// By name, in file order; unknown names and entries that are not records are skipped.
// The value (the row's own when the entry has none) is coerced to the row's type; device
// rows become "STALE" with the cached quality and time in the error; every applied row
// takes the cached timestamp, write_status (a stuck "PENDING" becomes "") and write_error.
int apply_cache_as_stale(TagStore& tags, const Json& cache, const std::string& project) {
    if (!cache.is_object()) return 0;
    const std::string cached_project = text_or_empty(cache, "project");
    if (!project.empty() && !cached_project.empty() && cached_project != project) {
        get_logger("Runtime").warning("State cache de otro proyecto ignorado: " + cached_project);
        return 0;
    }
    auto it = cache.find("tags");
    if (it == cache.end() || !it->is_object()) return 0;
    int count = 0;
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
        if (!entry->is_object()) continue;
        Json* row = tags.find(entry.key());
        if (!row) continue;
        const Json& cached = *entry;
        const std::string type = row->contains("type") && (*row)["type"].is_string() ? (*row)["type"].get<std::string>() : "REAL";
        const Json value = cached.contains("value") ? cached["value"] : row->value("value", Json());
        (*row)["value"] = TagStore::_coerce(value, type);
        const std::string driver =
            row->contains("driver") && (*row)["driver"].is_string() ? (*row)["driver"].get<std::string>() : "SIM";
        if (driver != "SIM") {
            (*row)["quality"] = "STALE";
            (*row)["error"] = "Valor recuperado desde caché. Último estado: " + text_or_empty(cached, "quality") + " · " +
                              text_or_empty(cached, "timestamp");
        }
        (*row)["timestamp"] = text_or_empty(cached, "timestamp");
        const std::string status = text_or_empty(cached, "write_status");
        (*row)["write_status"] = status == "PENDING" ? std::string() : status;
        (*row)["write_error"] = text_or_empty(cached, "write_error");
        tags.invalidate_snapshot();
        const QString name = QString::fromStdString(entry.key());
        Q_EMIT tags.changed(name, (*row)["value"]);
        Q_EMIT tags.meta_changed(name);
        ++count;
    }
    return count;
}

}  // namespace orva
