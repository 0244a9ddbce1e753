// ORVA_HMI_Supervisor: the station watchdog program.
#include <sys/stat.h>

#include "runtime/supervisor/runtime_supervisor.h"

int main(int argc, char** argv) {
    ::umask(077);  // status file and log: owner-only
    return orva::supervisor::supervisor_main(argc, argv);
}
