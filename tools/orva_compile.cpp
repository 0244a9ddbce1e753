// orva_compile: compiles a project document without a window (see tools/compile_tool.h).
#include <QCoreApplication>
#include <iostream>

#include "tools/compile_tool.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    return orva::run_compile_tool(args, std::cout, std::cerr);
}
