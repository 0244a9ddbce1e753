// Shared pieces of the store tests: a private data root and packages built on demand.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/store/installed_program_store.h"
#include "stage7/runtime_package.h"
#include "tests/support/data_root.h"
#include "tests/support/scoped_env.h"

namespace orva::test {

// The name is pasted into the JSON text without escaping, so it must hold no quote or backslash.
inline Json store_document(const std::string& name) {
    return parse_json(R"({"format": "ORVA-RUZI", "version": 21, "project": {"name": ")" + name +
                      R"("}, "screens": {"Principal": {"name": "Principal", "objects": []}},
                      "devices": {}, "tags": {"Motor": {"driver": "SIM", "value": 0}}})");
}

class StoreTest : public ::testing::Test {
protected:
    // root_ must be declared before no_config_, since members are initialised in declaration order
    // and this initialiser calls root_.file().
    StoreTest() : no_config_("ORVA_PACKAGE_INTEGRITY_CONFIG", root_.file("no_integrity.json")) {}

    // A fresh package (new package id) in the test's folder.
    std::string package(const std::string& file, const std::string& project = "Planta",
                        const std::string& version = "1.0.0", const std::string& min_version = "") {
        BuildOptions options;
        options.package_version = version;
        // An empty minimum leaves the default of BuildOptions in place instead of writing an empty
        // version.
        if (!min_version.empty()) options.product_version = min_version;
        const std::string path = root_.file(file);
        return build_runtime_package(store_document(project), path, options).path;
    }
    // A manifest without an id gives an empty string, so two such packages would compare as equal.
    static std::string id_of(const InstallResult& r) { return r.manifest.value("package_id", std::string()); }
    // Reads the id from the package itself, not from the store's record, which lets tests check
    // what is really on disk.
    static std::string id_of_file(const std::string& path) {
        return inspect_runtime_package(path).manifest.value("package_id", std::string());
    }

    ScopedDataRoot root_;
    ScopedEnv no_config_;
};

}  // namespace orva::test
