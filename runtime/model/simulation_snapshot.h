// The simulation snapshot: the studio's copy of the open project, written by its launch
// and loaded (never written back) by ORVA_HMI_Simulator.
// Location: "<temp>/ORVA_HMI_Studio/simulation/simulation_{pid}.ruzi" (pid: the writing
// studio's process id; one file per studio process, overwritten by every launch).
// Content: the whole project document ("ORVA-RUZI", the record the studio saves) as UTF-8
// JSON indented by two spaces, non-ASCII characters as they are, written directly.
#pragma once
#include <string>

namespace orva {

class HmiProject;

// The snapshot path of the process `pid` (its folders are created); raises IoError when
// they cannot be.
std::string simulation_snapshot_path(long long pid);
// The snapshot path of this process.
std::string simulation_snapshot_path();
// Writes the project document to `path`; raises on failure.
void write_simulation_snapshot(HmiProject& project, const std::string& path);

}  // namespace orva
