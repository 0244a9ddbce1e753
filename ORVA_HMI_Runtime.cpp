// The runtime's start script: a release self-test switch decides first, otherwise the
// runtime start-up runs; the process ends with the chosen path's exit code.
#include <sys/stat.h>

#include "runtime/selftest/runtime_components.h"
#include "runtime_startup.h"

int main(int argc, char** argv) {
    ::umask(077);  // state files, logs and databases: owner-only
    orva::register_runtime_components();
    return orva::runtime_start_script(argc, argv);
}
