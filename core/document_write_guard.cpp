/*
 * Holds an exclusive flock on a document's folder for as long as the guard lives. The constructor
 * creates and opens the folder, waits for the lock and then sweeps stale temporary files; the
 * destructor unlocks and closes. If the folder can't be opened or locked, fd_ stays -1 and nothing
 * is swept.
 */
#include "core/document_write_guard.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/base/atomic_file.h"
#include "core/base/strings.h"
#include "core/project_document.h"

namespace orva {

namespace {

// "<file>.<12 lower-case hex digits>.tmp", the atomic writer's temporary names.
void remove_leftovers(const QString& folder, const QString& file_name) {
    // The wildcard below only narrows the listing; this escaped, anchored pattern decides, so
    // "a.json.old.tmp" survives.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(QRegularExpression::escape(file_name) +
                                                                         QStringLiteral("\\.[0-9a-f]{12}\\.tmp")));
    QDir dir(folder);
    const QStringList names = dir.entryList({file_name + ".*.tmp"}, QDir::Files | QDir::Hidden);
    for (const QString& name : names)
        if (pattern.match(name).hasMatch()) dir.remove(name);
}

}  // namespace

DocumentWriteGuard::DocumentWriteGuard(const std::string& target, const std::vector<std::string>& also) {
    const QFileInfo info(qs(target));
    const std::string folder = u8(info.absolutePath());
    make_dirs(folder);
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;  // no lock available here: the write itself stays atomic
    while (::flock(fd_, LOCK_EX) != 0) {
        // A signal can interrupt the wait, which is then simply repeated.
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    // Sweeping needs the lock: without it a matching file could belong to a write still running.
    const QString file_name = info.fileName();
    remove_leftovers(qs(folder), file_name);
    remove_leftovers(qs(folder), qs(ruzi_backup_path(u8(file_name))));
    for (const std::string& other : also) remove_leftovers(qs(folder), QFileInfo(qs(other)).fileName());
}

DocumentWriteGuard::~DocumentWriteGuard() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

}  // namespace orva
