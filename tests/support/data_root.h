// A data root of the test's own: PROGRAMDATA (the folder itself), LOCALAPPDATA, HOME,
// XDG_CONFIG_HOME and TMPDIR point into a temporary folder for the object's life, so that
// nothing a test does reaches the real home or data folders. Used as a fixture member or a local.
#pragma once
#include <QDir>

#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva::test {

class ScopedDataRoot {
public:
    ScopedDataRoot() {
        for (const char* sub : {"local", "home", "home/.config", "tmp"})
            QDir().mkpath(QString::fromStdString(dir_.file(sub)));
        env_.set("PROGRAMDATA", dir_.path());
        env_.set("LOCALAPPDATA", dir_.file("local"));
        env_.set("HOME", dir_.file("home"));
        env_.set("XDG_CONFIG_HOME", dir_.file("home/.config"));
        env_.set("TMPDIR", dir_.file("tmp"));
    }
    // The PROGRAMDATA folder (the program data root is its ORVA_HMI sub-folder).
    std::string path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_;  // made before the variables change, removed after they are restored
    ScopedEnv env_;
};

}  // namespace orva::test
