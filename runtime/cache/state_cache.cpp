#include "runtime/cache/state_cache.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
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

// A table below this many rows per piece is laid out by the caller's thread alone.
constexpr std::size_t ROWS_PER_PIECE = 2500;
constexpr std::size_t MAX_PIECES = 4;

void append_rows(std::string& out, const RowRefs& rows, std::size_t begin, std::size_t end) {
    const JsonWriteOptions options;
    for (std::size_t i = begin; i < end; ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        append_json(out, *rows[i].first, options, 2);
        out += ": ";
        append_json(out, *rows[i].second, options, 2);
    }
}

// A large table is laid out in up to four pieces at once (helper threads read the rows
// while the caller waits for them), then the pieces are joined in order.
void append_all_rows(std::string& out, const RowRefs& rows) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t pieces = std::min({MAX_PIECES, cores, rows.size() / ROWS_PER_PIECE});
    if (pieces <= 1) {
        append_rows(out, rows, 0, rows.size());
        return;
    }
    const std::size_t step = (rows.size() + pieces - 1) / pieces;
    std::vector<std::string> parts(pieces - 1);
    std::vector<std::exception_ptr> errors(pieces - 1);
    std::vector<std::thread> helpers;
    const auto join_all = [&helpers] {
        for (std::thread& helper : helpers) helper.join();
    };
    try {
        for (std::size_t p = 1; p < pieces; ++p) {
            helpers.emplace_back([&, p] {
                try {
                    append_rows(parts[p - 1], rows, p * step, std::min(rows.size(), (p + 1) * step));
                } catch (...) {
                    errors[p - 1] = std::current_exception();
                }
            });
        }
    } catch (const std::system_error&) {
        // No thread to be had: the caller lays out every row itself.
        join_all();
        append_rows(out, rows, 0, rows.size());
        return;
    }
    std::exception_ptr own;
    try {
        append_rows(out, rows, 0, std::min(rows.size(), step));
    } catch (...) {
        own = std::current_exception();
    }
    join_all();
    if (own) std::rethrow_exception(own);
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    for (const std::string& part : parts) out += part;
}

// The file's text for the rows: what pretty_json of the record gives, laid out without a
// copy of the rows.
void cache_text(std::string& out, const RowRefs& rows, const Json& devices, const std::string& project) {
    const JsonWriteOptions options;
    out.clear();
    // The header fields in their record order, then "tags" laid out row by row.
    const Json head = header(project);
    out += '{';
    for (auto it = head.begin(); it != head.end(); ++it) {
        out += "\n  ";
        append_json(out, it.key(), options, 1);
        out += ": ";
        append_json(out, it.value(), options, 1);
        out += ',';
    }
    out += "\n  \"tags\": ";
    if (rows.empty()) {
        out += "{}";
    } else {
        out += '{';
        append_all_rows(out, rows);
        out += "\n  }";
    }
    out += ",\n  \"devices\": ";
    append_json(out, devices_map(devices), options, 1);
    out += "\n}";
}

// The file is synced before the rename; the folder is not: the cache is rewritten every
// few seconds, and a rename that a power cut undoes leaves the previous whole cache.
void store_text(const std::string& text) {
    AtomicWriteOptions options;
    options.owner_only = true;
    options.sync_folder = false;
    atomic_write_file(state_cache_file(), text, options);
}

}  // namespace

void store_cache(const TagStore& tags, const Json& devices, const std::string& project, std::string* buffer) {
    RowRefs rows;
    rows.reserve(tags.size());
    tags.for_each_tag([&rows](const std::string& name, const Json& row) { rows.emplace_back(&name, &row); });
    std::string local;
    std::string& text = buffer ? *buffer : local;
    cache_text(text, rows, devices, project);
    store_text(text);
}

void store_cache(const TagSnapshot& tags, const Json& devices, const std::string& project, std::string* buffer) {
    RowRefs rows;
    rows.reserve(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) rows.emplace_back(&tags.name_at(i), &tags.row_at(i));
    std::string local;
    std::string& text = buffer ? *buffer : local;
    cache_text(text, rows, devices, project);
    store_text(text);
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
