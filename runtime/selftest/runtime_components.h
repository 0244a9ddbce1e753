// The runtime program's components for the release self-tests (the names of
// FUNCTIONAL_GATE_MODULES), each proven by a symbol of its library.
#pragma once

namespace orva {

// Fills the component registry; called from the runtime's main (idempotent).
void register_runtime_components();

}  // namespace orva
