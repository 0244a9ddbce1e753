/*
 * Turns the simulator's arguments into options, a help text or a usage error, without printing or
 * exiting itself. The parser walks the list once from left to right and returns at the first help
 * request or error, so an earlier argument decides over a later one. Long names are resolved
 * against one table, whose entry tells the parser whether a value must follow. The required option
 * is checked after the walk, which lets help work without it.
 */
#include "simulator/simulator_command_line.h"

#include <cstddef>

namespace orva {

namespace {

struct LongOption {
    const char* name;
    bool takes_value;
};

// A new row also needs a branch in the parser: there, a flag other than --help sets online, and a
// value option other than --project fills screen. A row sharing a prefix with another makes that
// abbreviation ambiguous.
const LongOption OPTIONS[] = {{"--help", false}, {"--project", true}, {"--screen", true}, {"--online", false}};

// The option a (possibly abbreviated) long name stands for; null when none or ambiguous
// (`ambiguous` tells which).
const LongOption* match(const std::string& name, bool& ambiguous) {
    ambiguous = false;
    const LongOption* found = nullptr;
    for (const LongOption& option : OPTIONS) {
        const std::string full = option.name;
        // An exact name wins at once, even if it is also a prefix of another option.
        if (full == name) return &option;
        // "--pro" equals the first five characters of "--project", so it matches. A name longer
        // than the option cannot.
        if (full.compare(0, name.size(), name) == 0) {
            if (found) ambiguous = true;
            found = &option;
        }
    }
    return ambiguous ? nullptr : found;
}

SimulatorParse usage_error(const std::string& program, const std::string& message) {
    SimulatorParse result;
    result.exit_code = 2;
    result.err = simulator_usage(program) + program + ": error: " + message + "\n";
    return result;
}

}  // namespace

std::string simulator_usage(const std::string& program) {
    return "usage: " + program + " [-h] --project PROJECT [--screen SCREEN] [--online]\n";
}

std::string simulator_help(const std::string& program) {
    return simulator_usage(program) +
           "\n"
           "ORVA HMI Simulator\n"
           "\n"
           "options:\n"
           "  -h, --help         muestra esta ayuda y termina\n"
           "  --project PROJECT  snapshot del proyecto a simular\n"
           "  --screen SCREEN    pantalla que muestra el Studio\n"
           "  --online           Usar los drivers industriales reales del proyecto.\n";
}

SimulatorParse parse_simulator_options(const std::vector<std::string>& args, const std::string& program) {
    SimulatorParse result;
    bool have_project = false;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // No positional arguments are accepted, so after "--" whatever follows is surplus, while a
        // final "--" does no harm.
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            return usage_error(program, "argumento sobrante: " + arg);
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-h") {
            result.exit_code = 0;
            result.out = simulator_help(program);
            return result;
        }
        if (arg.compare(0, 2, "--") != 0) return usage_error(program, "opción desconocida: " + arg);
        const std::size_t equals = arg.find('=');
        // Without '=' the position is npos and the whole argument becomes the name.
        // "--project=a=b" splits at the first '=' and gives the value "a=b".
        const std::string name = arg.substr(0, equals);
        bool ambiguous = false;
        // A bare "--", as in "--=x", would be a prefix of every option, so it is not looked up and
        // is reported as unknown.
        const LongOption* option = name.size() > 2 ? match(name, ambiguous) : nullptr;
        if (ambiguous) return usage_error(program, "opción ambigua: " + name);
        if (!option) return usage_error(program, "opción desconocida: " + arg);
        const std::string full = option->name;
        if (!option->takes_value) {
            if (equals != std::string::npos) return usage_error(program, "la opción " + full + " no lleva valor");
            if (full == "--help") {
                result.exit_code = 0;
                result.out = simulator_help(program);
                return result;
            }
            result.options.online = true;
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            // A value that starts with '-' can be given in this form alone.
            value = arg.substr(equals + 1);
        } else {
            // The next argument is the value unless it is an option itself ("" is a value).
            if (i + 1 >= args.size() || (!args[i + 1].empty() && args[i + 1][0] == '-'))
                return usage_error(program, "la opción " + full + " necesita un valor");
            value = args[++i];
        }
        if (full == "--project") {
            result.options.project = value;
            // Kept apart from the text, because "--project=" counts as given although it is empty.
            // A repeated option overwrites the earlier value.
            have_project = true;
        } else {
            result.options.screen = value;
        }
    }
    if (!have_project) return usage_error(program, "falta la opción obligatoria --project");
    return result;
}

}  // namespace orva
