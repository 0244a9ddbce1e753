// The simulation snapshot: its path below the temporary folder (folders made, one name per
// process id) and its content (the project document, two-space indent, non-ASCII as is),
// which the simulator loads back unchanged.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/model/simulation_snapshot.h"
#include "tests/support/data_root.h"

namespace orva {
namespace {

std::string example_copy(const std::string& path) {
    write_file_direct(path, read_file_bytes(std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi").value());
    return path;
}

TEST(SimulationSnapshot, PathAndContent) {
    test::ScopedDataRoot root;
    const std::string path = simulation_snapshot_path();
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).absoluteFilePath(),
              QDir(QString::fromStdString(root.file("tmp")))
                  .filePath(QStringLiteral("ORVA_HMI_Studio/simulation/simulation_%1.ruzi")
                                .arg(QCoreApplication::applicationPid())));
    EXPECT_TRUE(QFileInfo(QFileInfo(QString::fromStdString(path)).path()).isDir());
    EXPECT_NE(simulation_snapshot_path(4242), path);

    TagStore tags;
    HmiProject project(&tags);
    project.load(example_copy(root.file("origen.ruzi")));
    project.name = "Planta Ñandú";
    write_simulation_snapshot(project, path);
    const std::string bytes = read_file_bytes(path).value();
    EXPECT_NE(bytes.find("\"name\": \"Planta Ñandú\""), std::string::npos);
    EXPECT_EQ(bytes.rfind("{\n  \"format\": \"ORVA-RUZI\"", 0), 0u) << bytes.substr(0, 40);

    TagStore loaded_tags;
    HmiProject loaded(&loaded_tags);
    loaded.load(path);
    EXPECT_EQ(loaded.name, "Planta Ñandú");
    EXPECT_EQ(loaded_tags.names(), tags.names());
    // A later launch overwrites it.
    project.name = "Otra";
    write_simulation_snapshot(project, path);
    loaded.load(path);
    EXPECT_EQ(loaded.name, "Otra");
}

}  // namespace
}  // namespace orva
