// E2EAudit: after a station has run the main roads (start with an error out of a runtime slot,
// so a crash file exists; the maintenance password configured and used, once wrongly; runtime
// and service killed and restarted; a package installed through the maintenance service),
// its data root and package cache hold:
// - files 0600 and folders 0700, or the group form 0660 and 0770: nothing for others;
// - the service token in no file but the two that keep it (service_token.txt, deployment.json),
//   and the maintenance password in none: logs, crash file, status, heartbeats, cache.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/base/version.h"
#include "runtime/maintenance/admin_service.h"
#include "runtime/model/data_folders.h"
#include "tests/e2e/kill_rows.h"
#include "tests/e2e/station.h"

namespace fs = std::filesystem;

namespace orva::e2e {
namespace {

constexpr const char* MAINTENANCE_PASSWORD = "Mant-E2E-4417-secreto";

std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// Every file and folder below the roots (the roots too) whose mode gives anything to others
// or is not one of the private forms.
std::vector<std::string> exposed(const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    const auto judge = [&](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        const unsigned mode = st.st_mode & 0777;
        bool ok = false;
        if (S_ISDIR(st.st_mode)) ok = mode == 0700 || mode == 0770;
        else if (S_ISREG(st.st_mode)) ok = mode == 0600 || mode == 0660 || mode == 0400 || mode == 0440;
        else ok = S_ISLNK(st.st_mode) ? false : (mode & 0007) == 0;
        if (!ok) out.push_back(path.string() + " " + octal(st.st_mode));
    };
    for (const std::string& root : roots) {
        if (!fs::exists(root)) continue;
        judge(root);
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
             it.increment(error))
            judge(it->path());
    }
    return out;
}

// Files below the roots that hold `secret`, but for the names in `keepers`.
std::vector<std::string> holders(const std::vector<std::string>& roots, const std::string& secret,
                                 const std::vector<std::string>& keepers = {}) {
    std::vector<std::string> out;
    for (const std::string& root : roots) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (!it->is_regular_file()) continue;
            const std::string name = it->path().filename().string();
            if (std::find(keepers.begin(), keepers.end(), name) != keepers.end()) continue;
            if (Station::read_file(it->path().string()).find(secret) != std::string::npos)
                out.push_back(it->path().string());
        }
    }
    return out;
}

TEST(E2EAudit, DataRootIsPrivateAndHoldsNoSecretOutsideItsStores) {
    StationOptions options;
    options.start = false;
    options.env = {{"ORVA_TEST_FORCE_ERROR", "slot"}};
    Station s(options);
    RuntimeAdminService maintenance(product_version_part());
    ASSERT_TRUE(maintenance.configure_first_password(MAINTENANCE_PASSWORD).ok);
    EXPECT_FALSE(maintenance.status("no-es-la-clave").ok);
    EXPECT_TRUE(maintenance.status(MAINTENANCE_PASSWORD).ok);

    s.start_supervisor();
    ASSERT_EQ(s.check_invariants(40s), "") << s.log("supervisor");
    EXPECT_TRUE(wait_until([] { return fs::exists(crash_file()); }, 15s)) << "no crash file";
    for (const KillRow& row : kill_rows()) {
        if (std::string(row.name) != "runtime kill -9" && std::string(row.name) != "service kill -9") continue;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(s), "");
        EXPECT_EQ(s.check_invariants(), "");
    }
    const AdminOperationResult installed = maintenance.install_project(MAINTENANCE_PASSWORD, s.package_b());
    EXPECT_TRUE(installed.ok) << installed.message;
    // The live runtime takes the installed package over.
    EXPECT_TRUE(wait_until([&] { return s.package_of(s.runtime_heartbeat()) == "B"; }, 30s));
    EXPECT_EQ(s.check_invariants(), "");
    EXPECT_EQ(s.stop_supervisor(), 0);
    s.end_all();

    const std::string cache_root = s.programdata() + "/ORVA_HMI_Runtime";
    const std::vector<std::string> roots{program_data_root(), cache_root};
    ASSERT_TRUE(fs::exists(program_data_root() + "/logs/runtime.log"));
    ASSERT_TRUE(fs::exists(cache_root));
    const auto lines = [](const std::vector<std::string>& items) {
        std::string out;
        for (const std::string& item : items) out += item + "\n";
        return out;
    };
    EXPECT_EQ(lines(exposed(roots)), "");
    EXPECT_EQ(lines(holders(roots, s.token(), {"service_token.txt", "deployment.json"})), "");
    EXPECT_EQ(lines(holders(roots, MAINTENANCE_PASSWORD)), "");
}

}  // namespace
}  // namespace orva::e2e
