// Table of the recipe side database (SQLite, WAL journal, synchronous NORMAL, busy wait
// 10 s):
//
//   recipe_override(recipe_id TEXT PRIMARY KEY,
//       payload_json TEXT NOT NULL (the whole recipe record, compact JSON, raw UTF-8),
//       updated_at REAL NOT NULL (wall clock, seconds since the epoch))
#include "stage5/recipe_runtime_store.h"

#include <algorithm>
#include <exception>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "stage4/stage4_storage.h"

namespace orva {

namespace {

// Keeps whole recipe records as JSON rows in a SQLite table, one row per recipe id, so that they
// can be laid over a project's own recipes. The constructor readies the connection and table
// before any other call; single and bulk saves both go through save_row inside a transaction, and
// load_for hands back the rows whose ids the caller names.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS recipe_override (
    recipe_id TEXT PRIMARY KEY,
    payload_json TEXT NOT NULL,
    updated_at REAL NOT NULL
);
)sql";

// Saving an id twice leaves one row with the second payload and time, so callers need not check
// whether it exists.
constexpr const char* UPSERT =
    "INSERT INTO recipe_override(recipe_id, payload_json, updated_at) VALUES(?, ?, ?) "
    "ON CONFLICT(recipe_id) DO UPDATE SET payload_json = excluded.payload_json, updated_at = excluded.updated_at";

// Yields empty text when the record is not an object or has no recipe_id.
std::string id_of(const Json& recipe) {
    const auto it = recipe.is_object() ? recipe.find("recipe_id") : recipe.end();
    return recipe.is_object() && it != recipe.end() ? to_text(*it) : std::string();
}

}  // namespace

std::string recipe_store_path(const std::optional<std::string>& project_path, const std::string& project_name) {
    return storage_sibling_path(storage_path_for_project(project_path, project_name), "_recipes");
}

RecipeRuntimeStore::RecipeRuntimeStore(const std::string& path) : db_(path, BUSY_TIMEOUT_MS) {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    db_.exec_script("PRAGMA journal_mode=WAL");
    // Unlike the WAL mode, which stays with the database file, this setting belongs to the
    // connection and must be set at each opening.
    db_.exec_script("PRAGMA synchronous=NORMAL");
    db_.exec_script(SCHEMA);
}

RecipeRuntimeStore::~RecipeRuntimeStore() { close(); }

void RecipeRuntimeStore::close() noexcept { db_.close(); }

std::map<std::string, Json> RecipeRuntimeStore::load_for(const std::vector<std::string>& ids) {
    std::map<std::string, Json> out;
    for (const Json& row : db_.query("SELECT recipe_id, payload_json FROM recipe_override ORDER BY recipe_id")) {
        const std::string id = to_text(row["recipe_id"]);
        // Rows for other ids are skipped but stay in the table.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
        try {
            Json record = parse_json(to_text(row["payload_json"]));
            // The map key comes from the column, not from the payload; valid JSON that is not an
            // object is dropped too.
            if (record.is_object()) out[id] = std::move(record);
        } catch (const std::exception&) {
            // An unreadable row is left out; the project's recipe stays in use.
        }
    }
    return out;
}

void RecipeRuntimeStore::save_row(const Json& recipe, double now) {
    db_.execute(UPSERT, {id_of(recipe), compact_json(recipe), now});
}

void RecipeRuntimeStore::save(const Json& recipe) {
    SqliteDb::Transaction tx(db_);
    save_row(recipe, epoch_now());
    tx.commit();
}

// Adds or replaces rows under one shared timestamp; rows for recipes absent from the list remain,
// so replacing the whole set needs clear_all first.
void RecipeRuntimeStore::save_all(const Json& recipes) {
    SqliteDb::Transaction tx(db_);
    const double now = epoch_now();
    if (recipes.is_array())
        for (const Json& recipe : recipes) save_row(recipe, now);
    tx.commit();
}

void RecipeRuntimeStore::clear_all() { db_.execute("DELETE FROM recipe_override"); }

void RecipeRuntimeStore::remove(const std::string& recipe_id) {
    db_.execute("DELETE FROM recipe_override WHERE recipe_id = ?", {recipe_id});
}

}  // namespace orva
