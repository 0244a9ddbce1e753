// A temporary folder removed at the end of the test.
#pragma once
#include <QTemporaryDir>
#include <string>

namespace orva::test {

class TempDir {
public:
    TempDir() : dir_(QDir::tempPath() + "/orva_test_XXXXXX") {}
    std::string path() const { return dir_.path().toStdString(); }
    std::string file(const std::string& name) const { return path() + "/" + name; }
    bool valid() const { return dir_.isValid(); }
private:
    QTemporaryDir dir_;
};

}  // namespace orva::test
