// The components a program was built with, for the release self-tests: each entry has a
// name, a purpose text and a probe that proves the component present (a call into its
// library) and answers the file it was loaded from ("" when none is known). Programs fill
// the registry explicitly from main (register_components), so that no entry depends on a
// static initialiser the linker may drop.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace orva {

struct Component {
    std::string name;
    std::string purpose;
    // Raises when the component cannot be used; answers its file.
    std::function<std::string()> probe;
};

// Adds or replaces (same name, position kept) an entry.
void register_component(const std::string& name, const std::string& purpose, std::function<std::string()> probe);
// Every entry in registration order.
std::vector<Component> registered_components();
// The entry's probe result; raises KeyError "'<name>'" for a name never registered and
// passes on what the probe raises.
std::string probe_component(const std::string& name);
// Empties the registry (tests).
void clear_components();

// The file of the loaded object (shared library or program) holding `address` (dladdr);
// "" when unknown.
std::string file_of_address(const void* address);

}  // namespace orva
