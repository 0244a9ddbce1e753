// A private data root for one test: PROGRAMDATA, LOCALAPPDATA, HOME and TMPDIR all point
// into a temporary folder, so data_dir() and every database live there.
#pragma once
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva::test {

class DataRoot {
public:
    DataRoot() {
        env_.set("PROGRAMDATA", dir_.file("programdata"));
        env_.set("LOCALAPPDATA", dir_.file("localappdata"));
        env_.set("HOME", dir_.file("home"));
        env_.set("TMPDIR", dir_.file("tmp"));
    }
    std::string path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace orva::test
