// The installed-program store's transaction lock: a mutex shared by the threads of the
// process, then an exclusive lock on byte 0 of the lock file (created one zero byte long).
// The file lock is tried 10 times, 1 s apart, so a hung holder cannot block a start-up;
// both are released in reverse order when the object goes, also during unwinding.
#pragma once
#include <chrono>
#include <mutex>
#include <string>

namespace orva {

class InstallLock {
public:
    // Raises IoError when the file cannot be opened or stays locked after every attempt.
    explicit InstallLock(const std::string& lock_path, int attempts = 10,
                         std::chrono::milliseconds pause = std::chrono::seconds(1));
    ~InstallLock();
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

private:
    std::unique_lock<std::mutex> thread_lock_;
    int fd_ = -1;
};

}  // namespace orva
