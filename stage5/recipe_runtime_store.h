// The recipe side database of a project ("{stem}_recipes.sqlite3" beside its data-services
// database): the recipes changed at run time, so that a capture or an edit on the operator
// panel survives a restart without touching the project document. Errors raise
// StorageError; close ignores them.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "stage4/sqlite_db.h"

namespace orva {

// The store's path for a project file (nullopt: unsaved) and name.
std::string recipe_store_path(const std::optional<std::string>& project_path = std::nullopt,
                              const std::string& project_name = "Proyecto");

class RecipeRuntimeStore {
public:
    static constexpr int BUSY_TIMEOUT_MS = 10000;

    // Opens or creates the file (its folder must exist) and the table.
    explicit RecipeRuntimeStore(const std::string& path);
    ~RecipeRuntimeStore();
    RecipeRuntimeStore(const RecipeRuntimeStore&) = delete;
    RecipeRuntimeStore& operator=(const RecipeRuntimeStore&) = delete;

    const std::string& path() const { return db_.path(); }

    // Recipe id -> stored record, for the rows whose id is among `ids`; a row whose JSON
    // does not parse (or is not a record) is skipped.
    std::map<std::string, Json> load_for(const std::vector<std::string>& ids);
    // Inserts the recipe's row or replaces its payload and time.
    void save(const Json& recipe);
    // Saves every recipe of the list in one transaction: all rows or none.
    void save_all(const Json& recipes);
    void clear_all();
    void remove(const std::string& recipe_id);
    // Closes the connection; errors are ignored. Idempotent.
    void close() noexcept;

    // The connection (tests).
    SqliteDb& db() { return db_; }

private:
    void save_row(const Json& recipe, double now);

    SqliteDb db_;
};

}  // namespace orva
