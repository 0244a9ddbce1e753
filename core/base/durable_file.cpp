/*
 * Copies and replaces files so that the target name holds either the old or the complete new
 * content, even across a crash. durable_copy writes a temporary file beside the destination,
 * flushes it and passes it to durable_replace, which renames it over the target and then syncs the
 * folders involved. Failures are raised as IoError with the system's error text, except that a
 * failed folder sync is ignored. The two ensure_private functions restrict permissions to the
 * owner.
 */
#include "core/base/durable_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/ids.h"

namespace orva {

namespace {

constexpr std::size_t kCopyChunk = 1024 * 1024;

[[noreturn]] void raise_io(const std::string& what, const std::string& path, int code) {
    throw IoError(what + " '" + path + "': " + std::strerror(code));
}

// "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Some file systems refuse fsync on folders; the rename has happened either way.
void sync_folder_quietly(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// write may accept fewer bytes than asked, so the loop moves on by n until none are left. Returns
// 0 or the errno.
int write_all(int fd, const char* data, std::size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Copies every byte of `in` to `out`; returns 0 or the errno of the failure.
int copy_bytes(int in, int out) {
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (const int code = write_all(out, buffer.data(), static_cast<std::size_t>(n))) return code;
    }
}

}  // namespace

void sync_path(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raise_io("No se pudo abrir", path, errno);
    int code = 0;
    // EINVAL means that the object does not support fsync, which is not treated as a failure.
    if (::fsync(fd) != 0 && errno != EINVAL) code = errno;
    ::close(fd);
    if (code != 0) raise_io("No se pudo sincronizar", path, code);
}

void durable_replace(const std::string& temp, const std::string& target) {
    // The content has to reach the disk before the rename; otherwise a crash could leave the
    // target name on an incomplete file.
    sync_path(temp);
    if (::rename(temp.c_str(), target.c_str()) != 0) raise_io("No se pudo reemplazar", target, errno);
    const std::string folder = parent_of(target);
    sync_folder_quietly(folder);
    const std::string temp_folder = parent_of(temp);
    // A rename between folders changes both of them, so the source folder is synced as well.
    if (temp_folder != folder) sync_folder_quietly(temp_folder);
}

void durable_copy(const std::string& source, const std::string& destination, bool owner_only) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) raise_io("No se pudo leer", source, errno);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int code = errno;
        ::close(in);
        raise_io("No se pudo leer", source, code);
    }
    const mode_t mode = owner_only ? 0600 : 0644;
    std::string temp;
    int out = -1;
    for (int attempt = 0; attempt < 16 && out < 0; ++attempt) {
        temp = destination + "." + random_hex_lower(12) + ".tmp";
        // O_EXCL never opens an existing file; a name already taken (EEXIST) leads to another
        // random name, up to 16 tries, and other errors end the loop.
        out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        const int code = errno;
        ::close(in);
        raise_io("No se pudo crear el archivo temporal", destination, code);
    }
    int code = ::fchmod(out, mode) != 0 ? errno : 0;  // the umask must not widen or narrow it
    if (code == 0) code = copy_bytes(in, out);
    if (code == 0) {
        // Keeps the source's modification time and leaves the access time alone. It comes after
        // the copy, because writing would update the time again, and before fsync, so that it is
        // flushed too.
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        if (::futimens(out, times) != 0) code = errno;
    }
    if (code == 0 && ::fsync(out) != 0) code = errno;
    // close can report a late write error, which counts unless an earlier failure is already
    // recorded.
    if (::close(out) != 0 && code == 0) code = errno;
    ::close(in);
    if (code != 0) {
        ::unlink(temp.c_str());
        raise_io("No se pudo copiar", source, code);
    }
    try {
        durable_replace(temp, destination);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

void ensure_private_dir(const std::string& path) {
    make_dirs(path, true);
    // Set explicitly so that a folder that already existed also ends up with mode 0700.
    if (::chmod(path.c_str(), 0700) != 0) raise_io("No se pudo proteger la carpeta", path, errno);
}

void ensure_private_file(const std::string& path) {
    if (::chmod(path.c_str(), 0600) != 0) raise_io("No se pudo proteger el archivo", path, errno);
}

}  // namespace orva
