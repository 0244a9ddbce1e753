// The kill matrix of a running station, one row per fault; shared by the station suite and
// the soak run. A row does its fault and waits for the supervisor's answer; it answers an
// empty text when the station did what it should, else what it did not. The invariants are
// checked by the caller after every row.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace orva::e2e {

class Station;

struct KillRow {
    const char* name;
    const char* proves;  // the finding the row would fail without
    std::function<std::string(Station&)> run;
};

const std::vector<KillRow>& kill_rows();

}  // namespace orva::e2e
