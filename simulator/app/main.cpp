// ORVA_HMI_Simulator: the studio's simulation child process.
#include "simulator/run_simulator.h"

int main(int argc, char** argv) { return orva::run_simulator(argc, argv); }
