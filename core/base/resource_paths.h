// Read-only resources below the application root ("assets", "help", "plugins", "examples").
// The root is the folder of the running executable as the kernel reports it; never argv[0]
// nor the working directory. A build run in place falls back to the source tree when the
// executable's folder holds no "assets". No function checks that the path exists.
#pragma once
#include <initializer_list>
#include <string>

namespace orva {

std::string application_root();
// Parts may hold "/" (gallery records name images "assets/industrial_library_pro/thumbs/x.png").
std::string resource_path(std::initializer_list<std::string> parts = {});
std::string plugins_path();
std::string help_path(const std::string& file_name = "orva_hmi_zazovazir_manual.html");
std::string examples_path(std::initializer_list<std::string> parts = {});
std::string executable_sibling(const std::string& file_name);

// Tests: the folder used as the running executable's folder (empty restores the kernel's).
void set_executable_dir_for_tests(const std::string& dir);

}  // namespace orva
