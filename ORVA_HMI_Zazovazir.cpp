// The studio's executable: the start flow decides everything; the process ends with its code.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "studio_components.h"
#include "studio_startup.h"

int main(int argc, char** argv) {
    ::umask(077);  // settings, logs and databases: owner-only
    orva::register_studio_components();
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty()) args.emplace_back("ORVA_HMI_Zazovazir");
    return orva::run_studio_bootstrap(args);
}
