/*
 * Holds an exclusive installation lock for an object's lifetime, in two layers: a mutex shared
 * within the process, then a lock on the first byte of a file, which shuts out other processes.
 * The constructor takes them in that order and the destructor body drops the file lock before the
 * members, thread_lock_ among them, are destroyed.
 */
#include "platform/install_lock.h"

#include <thread>

#include "core/base/errors.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace orva {

namespace {
// One mutex serves every lock path, and it isn't recursive: a thread holding an InstallLock must
// not construct another.
std::mutex& process_mutex() {
    static std::mutex m;
    return m;
}
}  // namespace

#ifdef _WIN32

InstallLock::InstallLock(const std::string& lock_path, int attempts, std::chrono::milliseconds pause)
    : thread_lock_(process_mutex()) {
    fd_ = _open(lock_path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd_ < 0) throw IoError("No se pudo abrir el bloqueo de instalación: " + lock_path);
    if (_lseeki64(fd_, 0, SEEK_END) == 0) (void)_write(fd_, "\0", 1);
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    for (int i = 0; i < attempts; ++i) {
        OVERLAPPED ov{};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) return;
        // No pause after the last try: 3 attempts with 100 ms wait at most 200 ms in all. Zero
        // attempts fail without trying.
        if (i + 1 < attempts) std::this_thread::sleep_for(pause);
    }
    // A constructor that throws never gets its destructor run, so the descriptor must be closed
    // here.
    _close(fd_);
    fd_ = -1;
    throw IoError("El bloqueo de instalación está ocupado: " + lock_path);
}

InstallLock::~InstallLock() {
    if (fd_ < 0) return;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    OVERLAPPED ov{};
    UnlockFileEx(h, 0, 1, 0, &ov);
    _close(fd_);
}

#else

InstallLock::InstallLock(const std::string& lock_path, int attempts, std::chrono::milliseconds pause)
    : thread_lock_(process_mutex()) {
    // O_CLOEXEC matters because the lock belongs to the open file description: a program started
    // meanwhile would inherit it and could keep the lock alive.
    fd_ = ::open(lock_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw IoError("No se pudo abrir el bloqueo de instalación: " + lock_path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size == 0) (void)!::write(fd_, "", 1);
    for (int i = 0; i < attempts; ++i) {
        struct flock fl {};
        // The zeroed struct also leaves l_pid at 0, which F_OFD_SETLK requires.
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        // Open-file-description locks belong to this descriptor, so threads and other
        // processes exclude each other alike; the system frees them when the process dies.
        if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return;
        // Contention and interruption are worth another try; other errors end the loop at once.
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) break;
        if (i + 1 < attempts) std::this_thread::sleep_for(pause);
    }
    ::close(fd_);
    fd_ = -1;
    throw IoError("El bloqueo de instalación está ocupado: " + lock_path);
}

InstallLock::~InstallLock() {
    if (fd_ < 0) return;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    (void)::fcntl(fd_, F_OFD_SETLK, &fl);
    ::close(fd_);
}

#endif

}  // namespace orva
