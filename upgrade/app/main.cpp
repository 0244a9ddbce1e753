// orva_upgrade: the upgrade guard and the evidence check for installer runs.
//   orva_upgrade preserve --path P [--path P ...] -- COMMAND [ARG ...]
//     runs COMMAND as the updater and puts the protected files back; prints the digests of
//     the files that existed as one JSON object and ends with 0. SIGTERM or SIGINT ends the
//     updater; the files are restored before the program ends.
//   orva_upgrade evidence FILE
//     prints the evidence record as JSON and ends with 0.
// Any failure: its text (and its nested causes) on standard error, exit code 1; wrong
// usage: 2.
#include <QStandardPaths>
#include <QString>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json.h"
#include "platform/process/child_process.h"
#include "platform/process/stop_signals.h"
#include "upgrade/upgrade_guard.h"

namespace {

int usage() {
    std::fputs("usage: orva_upgrade preserve --path P [--path P ...] -- COMMAND [ARG ...]\n"
               "       orva_upgrade evidence FILE\n",
               stderr);
    return 2;
}

std::string program_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const QString found = QStandardPaths::findExecutable(QString::fromStdString(name));
    return found.isEmpty() ? name : found.toStdString();
}

// The updater: the command as a child process, ended when a stop signal comes.
void run_updater(const std::vector<std::string>& command) {
    orva::platform::ChildOptions options;
    options.program = program_path(command.front());
    options.arguments.assign(command.begin() + 1, command.end());
    orva::platform::ChildProcess child(options);
    for (;;) {
        if (const auto code = child.poll()) {
            if (*code != 0) throw orva::Error("El actualizador terminó con código " + std::to_string(*code));
            return;
        }
        if (orva::platform::stop_signalled()) {
            child.terminate();
            throw orva::Error("Actualización interrumpida por una señal de parada");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void print_failure(const std::exception& error, int level = 0) {
    std::fprintf(stderr, "%s%s\n", level ? "causa: " : "", error.what());
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& cause) {
        print_failure(cause, level + 1);
    } catch (...) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    try {
        if (args[0] == "evidence") {
            if (args.size() != 2) return usage();
            std::puts(orva::pretty_json(orva::validate_installed_upgrade_evidence(args[1])).c_str());
            return 0;
        }
        if (args[0] != "preserve") return usage();
        orva::platform::install_stop_signals();
        std::vector<std::string> paths, command;
        std::size_t i = 1;
        for (; i < args.size() && args[i] != "--"; ++i) {
            if (args[i] != "--path" || i + 1 >= args.size()) return usage();
            paths.push_back(args[++i]);
        }
        if (i < args.size()) command.assign(args.begin() + static_cast<long>(i) + 1, args.end());
        if (paths.empty() || command.empty()) return usage();
        const orva::Json digests = orva::run_upgrade_preserving(paths, [&] { run_updater(command); });
        std::puts(orva::pretty_json(digests).c_str());
        return 0;
    } catch (const std::exception& e) {
        print_failure(e);
        return 1;
    } catch (...) {
        std::fputs("error desconocido\n", stderr);
        return 1;
    }
}
