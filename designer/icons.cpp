/*
 * Joins the icon folder, a name and ".ico" into a path, and lists the names found in that folder.
 * Every lookup asks icon_folder() again, so a changed override takes effect on the next call.
 */
#include "designer/icons.h"

#include <QDir>

#include <algorithm>
#include <mutex>

#include "core/base/resource_paths.h"
#include "core/base/strings.h"

namespace orva {
namespace {

std::mutex folder_mutex;
std::string& folder_override() {
    static std::string folder;
    return folder;
}

std::string icon_folder() {
    static const std::string folder = resource_path({"assets", "icons"});
    std::lock_guard<std::mutex> lock(folder_mutex);
    // The result is a copy made while the lock is held, so a later override cannot change it under
    // the caller.
    return folder_override().empty() ? folder : folder_override();
}

}  // namespace

void set_icon_folder_for_tests(const std::string& folder) {
    std::lock_guard<std::mutex> lock(folder_mutex);
    folder_override() = folder;
}

std::string icon_path(const std::string& name) { return icon_folder() + "/" + name + ".ico"; }

QIcon icon(const std::string& name) { return QIcon(qs(icon_path(name))); }

std::vector<std::string> available_icons() {
    std::vector<std::string> names;
    const QDir dir(qs(icon_folder()));
    if (!dir.exists()) return names;
    for (const QString& file : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (!file.endsWith(QStringLiteral(".ico"))) continue;
        // Drops the four characters of ".ico": "pump.ico" becomes "pump".
        names.push_back(u8(file.left(file.size() - 4)));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orva
