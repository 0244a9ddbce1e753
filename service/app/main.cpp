// ORVA_Comm_Service: the communication service program.
#include <sys/stat.h>

#include "service/comm_daemon.h"

int main(int argc, char** argv) {
    ::umask(077);  // heartbeat, state cache, logs and databases: owner-only
    return orva::service::service_main(argc, argv);
}
