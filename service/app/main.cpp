// ORVA_Comm_Service: the communication service program.
#include "service/comm_daemon.h"

int main(int argc, char** argv) { return orva::service::service_main(argc, argv); }
