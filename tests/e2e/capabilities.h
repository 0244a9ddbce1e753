// What the station's programs can do in this tree, judged by the sources present (the build
// defines ORVA_E2E_* from the files it finds, so a compiler cache sees the change). A row that
// needs a capability that is not there skips and names it; once the sources land the row runs
// (and fails if the capability does not hold).
#pragma once

namespace orva::e2e {

// The runtime takes its values from the communication service over the local link.
#ifdef ORVA_E2E_SERVICE_MODE
inline constexpr bool RUNTIME_SERVICE_MODE = true;
#else
inline constexpr bool RUNTIME_SERVICE_MODE = false;
#endif
inline constexpr const char* NO_SERVICE_MODE =
    "needs the runtime's service mode (RemoteCommClient): the runtime still runs its own embedded communication";

// The live runtime takes over an installed update (restart request consumed; supervised: exit
// 75 and the supervisor starts it again), closes in order on SIGTERM and keeps its heartbeat's
// modification time moving when the file cannot be written.
#ifdef ORVA_E2E_RESTART_AFTER_UPDATE
inline constexpr bool RUNTIME_RESTART_AFTER_UPDATE = true;
#else
inline constexpr bool RUNTIME_RESTART_AFTER_UPDATE = false;
#endif
inline constexpr const char* NO_RESTART_AFTER_UPDATE =
    "needs the runtime's restart after an update (restart request consumed, exit 75 when supervised), "
    "its SIGTERM close and its heartbeat fallback on a failed write";

// The studio's project lifecycle: the new-project wizard (Ctrl+N), save and save-as.
#ifdef ORVA_E2E_STUDIO_LIFECYCLE
inline constexpr bool STUDIO_NEW_PROJECT_WIZARD = true;
#else
inline constexpr bool STUDIO_NEW_PROJECT_WIZARD = false;
#endif
inline constexpr const char* NO_NEW_PROJECT_WIZARD =
    "needs the studio's project lifecycle (the new-project wizard on Ctrl+N, save and save-as, studio_drive's "
    "save step)";

}  // namespace orva::e2e
