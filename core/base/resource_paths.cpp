/*
 * Finds the application root and builds resource paths below it by plain text joining. The public
 * lookups go through application_root(), which works the root out anew on each call, so a changed
 * override takes effect at the next lookup. The override folder is the one piece of shared state
 * and is read and written under its mutex.
 */
#include "core/base/resource_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

#include "core/base/strings.h"

namespace orva {

namespace {

// Allocated once and not destroyed, so the mutex stays usable while other static objects are torn
// down at exit.
std::mutex& override_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

// The reference is to shared state: hold override_mutex() for as long as it is used.
std::string& override_dir() {
    static auto* dir = new std::string;
    return *dir;
}

// The path with links resolved; the path as given when it cannot be resolved.
QString resolved(const QString& path) {
    // Qt returns an empty canonical path when the file does not exist, which selects the absolute
    // path instead.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

// The folder of the running executable as the kernel reports it.
QString executable_dir() {
    {
        std::lock_guard<std::mutex> lock(override_mutex());
        if (!override_dir().empty()) return resolved(qs(override_dir()));
    }
    // applicationDirPath() needs a live application object; before one exists, the /proc link of
    // the process gives the same folder.
    if (QCoreApplication::instance()) return resolved(QCoreApplication::applicationDirPath());
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return resolved(QFileInfo(exe).absolutePath());
}

[[maybe_unused]] bool holds_assets(const QString& dir) { return QFileInfo::exists(dir + QStringLiteral("/assets")); }

// Splits the parts at "/" and appends the non-empty pieces with a single separator. Joining
// "a//b/" and "" to "/opt/x" gives "/opt/x/a/b", and a leading "/" in a part does not restart the
// path.
std::string join(std::string base, std::initializer_list<std::string> parts) {
    for (const std::string& part : parts) {
        std::size_t start = 0;
        while (start <= part.size()) {
            std::size_t end = part.find('/', start);
            if (end == std::string::npos) end = part.size();
            if (end > start) {
                if (base.empty() || base.back() != '/') base += '/';
                base.append(part, start, end - start);
            }
            start = end + 1;
        }
    }
    return base;
}

}  // namespace

std::string application_root() {
    const QString dir = executable_dir();
#ifdef ORVA_SOURCE_ROOT
    // A build run in place: the executable sits in the build tree, the resources in the source.
    if (!holds_assets(dir)) {
        // The source tree is used only if it has the assets itself; otherwise the executable's
        // folder is returned even without them.
        const QString source = resolved(QStringLiteral(ORVA_SOURCE_ROOT));
        if (holds_assets(source)) return u8(source);
    }
#endif
    return u8(dir);
}

std::string resource_path(std::initializer_list<std::string> parts) {
    return join(application_root(), parts);
}

std::string plugins_path() { return join(application_root(), {"plugins", "widgets"}); }

std::string help_path(const std::string& file_name) {
    return join(application_root(), {"help", file_name});
}

std::string examples_path(std::initializer_list<std::string> parts) {
    return join(join(application_root(), {"examples"}), parts);
}

std::string executable_sibling(const std::string& file_name) {
    return join(application_root(), {file_name});
}

void set_executable_dir_for_tests(const std::string& dir) {
    std::lock_guard<std::mutex> lock(override_mutex());
    override_dir() = dir;
}

}  // namespace orva
