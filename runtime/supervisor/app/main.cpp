// ORVA_HMI_Supervisor: the station watchdog program.
#include "runtime/supervisor/runtime_supervisor.h"

int main(int argc, char** argv) { return orva::supervisor::supervisor_main(argc, argv); }
