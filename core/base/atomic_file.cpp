// Atomic replacement of a file and plain file reads (POSIX).
//
// atomic_write_file (an AtomicFileWriter given every byte in one piece):
//   1. create the missing folders (0700 when owner_only),
//   2. open the temporary file beside the target with O_CREAT|O_EXCL (0600 or 0644),
//   3. write everything (the writer: piece by piece, starting each piece's write-back),
//      fsync, close,
//   4. rename over the target (one step: readers see the old or the new content),
//   5. fsync the folder so the rename survives a power cut (unless the caller opts out).
// Any failure in 2-4 removes the temporary file and raises IoError; the target is untouched.
#include "core/base/atomic_file.h"
#include "core/base/atomic_file_writer.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "core/base/errors.h"

namespace orva {

namespace {

std::string errno_text(int code) { return std::strerror(code); }

[[noreturn]] void raise_io(const std::string& what, const std::string& path, int code) {
    throw IoError(what + " '" + path + "': " + errno_text(code), code);
}

std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string random_hex(int digits) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<std::size_t>(digits));
    auto* gen = QRandomGenerator::system();
    for (int i = 0; i < digits; ++i) out.push_back(hex[gen->bounded(16)]);
    return out;
}

// Writes all bytes to an open descriptor; returns 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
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

void fsync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Some file systems refuse fsync on folders; the rename has happened either way.
    (void)::fsync(fd);
    ::close(fd);
}

// Opens a fresh temporary file for `target`; returns its descriptor and fills `temp`.
int open_temp(const std::string& target, const AtomicWriteOptions& options, mode_t mode, std::string& temp) {
    if (options.naming == TempNaming::FixedSuffix) {
        temp = target + options.fixed_suffix;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) return fd;
            if (errno != EEXIST || attempt > 0) raise_io("No se pudo crear el archivo temporal", temp, errno);
            ::unlink(temp.c_str());  // a stale leftover of an earlier failed write
        }
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = target + "." + random_hex(12) + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) raise_io("No se pudo crear el archivo temporal", temp, errno);
    }
    raise_io("No se pudo crear el archivo temporal", target, EEXIST);
}

}  // namespace

void make_dirs(const std::string& path, bool owner_only) {
    if (path.empty()) return;
    const mode_t mode = owner_only ? 0700 : 0777;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (prefix.empty() || prefix == "/") continue;
        if (::mkdir(prefix.c_str(), mode) == 0) continue;
        const int code = errno;
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            raise_io("No se pudo crear la carpeta", path, ENOTDIR);
        }
        raise_io("No se pudo crear la carpeta", path, code);
    }
}

AtomicFileWriter::AtomicFileWriter(const std::string& path, const AtomicWriteOptions& options)
    : path_(path), folder_(parent_of(path)), sync_folder_(options.sync_folder) {
    if (options.create_parents) make_dirs(folder_, options.owner_only);
    fd_ = open_temp(path_, options, options.owner_only ? 0600 : 0644, temp_);
    if (options.owner_only && ::fchmod(fd_, 0600) != 0) fail("No se pudo escribir", errno);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFileWriter::fail(const char* step, int code) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    raise_io(step, path_, code);
}

void AtomicFileWriter::write(std::string_view bytes) {
    if (fd_ < 0) raise_io("No se pudo escribir", path_, EBADF);
#ifdef __linux__
    // The write-back of the earlier pieces' whole pages (a page that this piece fills
    // further would go to the disk twice). A hint: the sync in commit() is what makes the
    // file durable, so a refusal is no failure.
    const std::uint64_t whole = written_ & ~std::uint64_t(4095);
    if (whole > started_) {
        (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(whole - started_),
                                SYNC_FILE_RANGE_WRITE);
        started_ = whole;
    }
#endif
    if (const int code = write_all(fd_, bytes)) fail("No se pudo escribir", code);
    written_ += bytes.size();
}

void AtomicFileWriter::commit() {
    if (fd_ < 0) raise_io("No se pudo escribir", path_, EBADF);
    int code = ::fsync(fd_) != 0 ? errno : 0;
    if (::close(fd_) != 0 && code == 0) code = errno;
    fd_ = -1;
    if (code != 0) fail("No se pudo escribir", code);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) fail("No se pudo reemplazar", errno);
    temp_.clear();
    if (sync_folder_) fsync_folder(folder_);
}

// One piece: nothing is started before the sync.
void atomic_write_file(const std::string& path, std::string_view bytes,
                       const AtomicWriteOptions& options) {
    AtomicFileWriter writer(path, options);
    writer.write(bytes);
    writer.commit();
}

namespace {

// Asks for 2 MB pages over the whole 2 MB pages of a large buffer not yet touched: a few
// faults instead of one per 4 KB page when it is first written.
void advise_huge_pages(char* data, std::size_t size) {
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (size < 4 * kHuge) return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The whole file; false with *code set when it cannot be opened or read. A regular file is
// read straight into a buffer of its length (one more byte sees the end), with a little
// room beyond for a reader's padding; one that grows meanwhile, or one without a length,
// is read on into a doubled buffer.
bool read_all(const std::string& path, std::string& out, int* code) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *code = errno;
        return false;
    }
    struct stat st {};
    std::size_t room = 65536;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        room = static_cast<std::size_t>(st.st_size) + 1;
    out.reserve(room + 64);
    advise_huge_pages(out.data(), out.capacity());
    out.resize(room);
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) out.resize(2 * out.size());
        const ssize_t n = ::read(fd, &out[used], out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            *code = errno;
            ::close(fd);
            out.clear();
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(used);
    return true;
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::string& path) {
    std::string out;
    int code = 0;
    if (!read_all(path, out, &code)) return std::nullopt;
    return out;
}

std::string read_file_checked(const std::string& path) {
    std::string out;
    int code = 0;
    if (!read_all(path, out, &code)) raise_io("No se pudo leer", path, code);
    return out;
}

void write_file_direct(const std::string& path, std::string_view bytes, bool owner_only) {
    const mode_t mode = owner_only ? 0600 : 0644;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) raise_io("No se pudo escribir", path, errno);
    int code = 0;
    if (owner_only && ::fchmod(fd, 0600) != 0) code = errno;
    if (code == 0) code = write_all(fd, bytes);
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) raise_io("No se pudo escribir", path, code);
}

}  // namespace orva
