// A file replaced as atomic_write_file does, with its bytes handed in pieces while the
// caller lays out the next one.
//
// The temporary file is opened at once; each piece is written to it, and the write-back of
// the pieces before it is started, so the disk works while the caller goes on. commit() syncs,
// closes and renames exactly as atomic_write_file does (the folder too unless the options
// opt out). A writer ended without commit() removes its temporary file and leaves the
// target as it was. Failures raise IoError with atomic_write_file's texts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/atomic_file.h"

namespace orva {

class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::string& path, const AtomicWriteOptions& options = {});
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::string_view bytes);
    void commit();

private:
    [[noreturn]] void fail(const char* step, int code);

    std::string path_;
    std::string folder_;
    std::string temp_;  // empty once removed or renamed
    bool sync_folder_ = true;
    int fd_ = -1;
    std::uint64_t written_ = 0;  // bytes in the temporary file
    std::uint64_t started_ = 0;  // bytes whose write-back has been started
};

}  // namespace orva
