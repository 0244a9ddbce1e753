// Lets writers of documents in one folder take turns across processes, and clears the
// temporary files that an interrupted atomic write of those documents left behind.
#pragma once
#include <string>
#include <vector>

namespace orva {

// Holds an exclusive lock on a document's folder while a document there is written; then
// clears the temporary files ("<file>.<12 lower-case hex digits>.tmp") that an interrupted
// write of `target`, of its backup ("<file>.bak") or of each of `also` (more files in the
// same folder) left behind: their writer is gone, or it would hold the lock. Every writer
// of these files takes the guard first.
class DocumentWriteGuard {
public:
    explicit DocumentWriteGuard(const std::string& target, const std::vector<std::string>& also = {});
    ~DocumentWriteGuard();
    DocumentWriteGuard(const DocumentWriteGuard&) = delete;
    DocumentWriteGuard& operator=(const DocumentWriteGuard&) = delete;

private:
    int fd_ = -1;
};

}  // namespace orva
