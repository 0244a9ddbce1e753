// Atomic writer fed in pieces: the pieces joined replace the target with the options'
// mode; a writer ended without commit, a failed rename and a write after a failure leave
// the target as it was and no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/atomic_file_writer.h"
#include "core/base/errors.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AtomicFileWriter, PiecesReplaceTheTargetWhole) {
    // Pieces on and off page boundaries, an empty one, and one large piece.
    const std::vector<std::vector<std::size_t>> cases = {{}, {1}, {4096, 4096}, {4095, 1, 0, 8193, 3}, {1 << 20, 17}};
    for (const auto& sizes : cases) {
        SCOPED_TRACE(sizes.size());
        test::TempDir dir;
        const std::string target = dir.file("cache/state.json");
        atomic_write_file(target, "old");
        std::string expected;
        AtomicWriteOptions options;
        options.owner_only = true;
        AtomicFileWriter writer(target, options);
        for (std::size_t size : sizes) {
            std::string piece(size, '\0');
            for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<char>('a' + (expected.size() + i) % 26);
            writer.write(piece);
            expected += piece;
            EXPECT_EQ(read_file_bytes(target), "old");  // nothing shows before the commit
        }
        writer.commit();
        EXPECT_EQ(read_file_bytes(target), expected);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(names_in(dir.file("cache")), std::vector<std::string>{"state.json"});
    }
}

TEST(AtomicFileWriter, UnfinishedOrFailedWritesLeaveTheTarget) {
    test::TempDir dir;
    const std::string target = dir.file("state.json");
    atomic_write_file(target, "old");
    {
        AtomicFileWriter writer(target);
        writer.write(std::string(10000, 'x'));
        // Ended without commit (as when the text could not be laid out).
    }
    EXPECT_EQ(read_file_bytes(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});

    // rename() cannot put a file in place of a non-empty folder; the writer is spent after.
    const std::string busy = dir.file("busy");
    fs::create_directory(busy);
    atomic_write_file(busy + "/inner.txt", "kept");
    AtomicFileWriter writer(busy);
    writer.write("new content");
    EXPECT_THROW(writer.commit(), IoError);
    EXPECT_THROW(writer.write("more"), IoError);
    EXPECT_THROW(writer.commit(), IoError);
    EXPECT_EQ(read_file_bytes(busy + "/inner.txt"), "kept");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"busy", "state.json"}));
}

}  // namespace
}  // namespace orva
