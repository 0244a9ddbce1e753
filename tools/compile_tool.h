// The command-line compiler: orva_compile [--raw] [--json] [--out DIR] <project.ruzi>.
//
// The document is loaded as the studio loads it (HmiProject::load, then to_dict); with --raw
// the parsed JSON map goes to the compiler as it is. Standard output gets the text report
// (with --json the JSON report), the same bytes the report files hold; --out DIR writes the
// report files (and the compiled copy of a successful compile) into DIR.
//
// Exit codes: 0 worst diagnostic INFO, 1 WARNING, 2 ERROR, 3 the document could not be read
// or the compile raised (message on standard error, nothing written), 4 the report files
// could not be written, 64 usage error.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace orva {

inline constexpr int COMPILE_EXIT_CLEAN = 0;
inline constexpr int COMPILE_EXIT_WARNINGS = 1;
inline constexpr int COMPILE_EXIT_ERRORS = 2;
inline constexpr int COMPILE_EXIT_UNREADABLE = 3;
inline constexpr int COMPILE_EXIT_REPORTS = 4;
inline constexpr int COMPILE_EXIT_USAGE = 64;

// args without the program name.
int run_compile_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orva
