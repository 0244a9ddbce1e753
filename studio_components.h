// The studio program's components for its release self-test: twelve outside libraries
// (proven by a version or entry-point call of each) and the program's own modules (proven by
// a symbol of their library), in the order the self-test tries them. (A Windows build adds
// the four service binding entries; this build has none.)
#pragma once

namespace orva {

// Fills the component registry; called from the studio's main (idempotent).
void register_studio_components();

}  // namespace orva
