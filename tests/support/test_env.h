// The environment every test main sets before Qt starts: offscreen platform, UTC, C.UTF-8,
// and the run's trap roots. HOME, XDG_CONFIG_HOME, TMPDIR, PROGRAMDATA and LOCALAPPDATA point
// into a folder of the process's own (its pid) in the build's "test_traps" folder
// (ORVA_TEST_TRAP_DIR), which no test should write to:
// each sets its own data root (tests/support/data_root.h) and removes its temporary folders.
// The run's last check (tests/check_peers.sh) fails on anything left there, so a trace that
// would have reached the real home is seen. Caches and the runtime folder go there too,
// unchecked. Once per run: a test binary that a test starts (ORVA_TEST_ROOTS_SET inherited)
// keeps the roots it was given.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace orva::test {

inline void enter_trap_roots() {
#ifdef ORVA_TEST_TRAP_DIR
    if (std::getenv("ORVA_TEST_ROOTS_SET")) return;
    setenv("ORVA_TEST_ROOTS_SET", "1", 1);
    const std::string root = std::string(ORVA_TEST_TRAP_DIR) + "/" + std::to_string(::getpid());
    const struct {
        const char* variable;
        const char* folder;
    } roots[] = {{"HOME", "home"},           {"XDG_CONFIG_HOME", "config"}, {"TMPDIR", "tmp"},
                 {"PROGRAMDATA", "programdata"}, {"LOCALAPPDATA", "local"},  {"XDG_CACHE_HOME", "cache"},
                 {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& r : roots) {
        const std::string path = root + "/" + r.folder;
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
        setenv(r.variable, path.c_str(), 1);
    }
    ::chmod((root + "/runtime").c_str(), 0700);
#endif
}

inline void prepare_test_environment() {
    enter_trap_roots();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    tzset();
}

}  // namespace orva::test
