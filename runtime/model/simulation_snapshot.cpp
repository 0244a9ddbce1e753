/*
 * Builds a per-process path below the temporary folder and writes the project there as JSON. Only
 * the path step creates the folders, so it comes before the write.
 */
#include "runtime/model/simulation_snapshot.h"

#include <QCoreApplication>
#include <QDir>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"

namespace orva {

std::string simulation_snapshot_path(long long pid) {
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("ORVA_HMI_Studio/simulation"));
    make_dirs(u8(folder));
    // Process id 4321 gives "simulation_4321.ruzi", the same on each call.
    return u8(QDir(folder).filePath(QStringLiteral("simulation_%1.ruzi").arg(pid)));
}

std::string simulation_snapshot_path() { return simulation_snapshot_path(QCoreApplication::applicationPid()); }

void write_simulation_snapshot(HmiProject& project, const std::string& path) {
    write_file_direct(path, pretty_json(project.to_dict()));
}

}  // namespace orva
