// The state cache "last_state.json" in the cache folder: the last known tag rows and
// device states, written by the communication service and applied at start-up as stale
// values until fresh ones arrive.
//
// File (UTF-8, 2-space indent, raw non-ASCII, written atomically with mode 0600):
//   {"format": "ORVA-RUNTIME-CACHE", "version": 1, "timestamp": ISO UTC, "project": name,
//    "tags": {name: complete tag record}, "devices": {device id: device state record}}
#pragma once
#include <string>

#include "core/base/json.h"
#include "core/tag_snapshot.h"

namespace orva {

class TagStore;

inline constexpr const char* STATE_CACHE_FORMAT = "ORVA-RUNTIME-CACHE";

// From the live table (main thread) or from a published snapshot (any thread). A null or
// non-object `devices` gives an empty map.
Json build_cache(const TagStore& tags, const Json& devices = Json(), const std::string& project = {});
Json build_cache(const TagSnapshot& tags, const Json& devices = Json(), const std::string& project = {});
// Builds, writes and returns the record; raises IoError when the file cannot be written.
Json write_cache(const TagStore& tags, const Json& devices = Json(), const std::string& project = {});
Json write_cache(const TagSnapshot& tags, const Json& devices = Json(), const std::string& project = {});
void write_cache_record(const Json& record);
// Writes the same file as write_cache without building the record first (the writer's
// path: the text laid out straight from the rows by the calling thread and written in
// pieces as it goes, one sync). A `buffer` kept by the caller between writes saves
// mapping fresh memory for every piece.
void store_cache(const TagStore& tags, const Json& devices = Json(), const std::string& project = {},
                 std::string* buffer = nullptr);
void store_cache(const TagSnapshot& tags, const Json& devices = Json(), const std::string& project = {},
                 std::string* buffer = nullptr);
// The file's record, or an empty record when it is missing, unreadable or not an object.
Json read_cache();
// Applies the cached rows by name (see the source for the rules); returns the count. A
// cache whose `project` differs from a non-empty `project` is skipped and logged.
int apply_cache_as_stale(TagStore& tags, const Json& cache, const std::string& project = {});

}  // namespace orva
