// Durable file steps: replace moves the prepared file and leaves no temporary; a failed
// replace raises and keeps the target; copy keeps the modification time but never the
// source's permission bits; SHA-256 of a file across the 1 MiB chunk boundary; private modes
// also tighten folders and files that already exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "core/base/atomic_file.h"
#include "core/base/digest.h"
#include "core/base/durable_file.h"
#include "core/base/errors.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

// Gives the nine permission bits without the file type. The check is non-fatal because a fatal one
// cannot be used in a function that returns a value; on failure the zeroed struct gives mode 0,
// which no test expects.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified, so the names are sorted. Comparing the full
    // list is what reveals a leftover temporary file.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DurableFile, ReplaceMovesThePreparedFileOverTheTarget) {
    test::TempDir dir;
    write_file_direct(dir.file("target"), "old");
    write_file_direct(dir.file("target.new"), "new");
    durable_replace(dir.file("target.new"), dir.file("target"));
    EXPECT_EQ(read_file_bytes(dir.file("target")), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});

    write_file_direct(dir.file("lonely"), "x");
    // The target's folder does not exist, so the move fails; the next call fails because its
    // source is absent. Both must leave "target" at "new".
    EXPECT_THROW(durable_replace(dir.file("lonely"), dir.file("missing/target")), IoError);
    EXPECT_THROW(durable_replace(dir.file("absent"), dir.file("target")), IoError);
    EXPECT_EQ(read_file_bytes(dir.file("target")), "new");
    EXPECT_EQ(read_file_bytes(dir.file("lonely")), "x");  // the caller still owns it
}

TEST(DurableFile, CopyKeepsTheTimeButNotThePermissionBits) {
    test::TempDir dir;
    const std::string source = dir.file("source.orvarun");
    // 3145745 bytes, which is 17 past a multiple of 1 MiB, so a copy made in chunks has to handle
    // a short last one.
    write_file_direct(source, std::string(3 * 1024 * 1024 + 17, 'q'));
    ASSERT_EQ(::chmod(source.c_str(), 0755), 0);
    // Thirty hours back, so the time of a freshly written copy cannot match by chance. It is set
    // after the content is written, because writing would move it to now.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(source, stamp);
    write_file_direct(dir.file("copy"), "old content");

    durable_copy(source, dir.file("copy"));
    EXPECT_EQ(read_file_bytes(dir.file("copy")), read_file_bytes(source));
    EXPECT_EQ(fs::last_write_time(dir.file("copy")), stamp);
    EXPECT_EQ(mode_of(dir.file("copy")), 0644u);
    // The third argument asks for a private copy, which ends up readable and writable by its owner
    // alone.
    durable_copy(source, dir.file("private"), true);
    EXPECT_EQ(mode_of(dir.file("private")), 0600u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copy", "private", "source.orvarun"}));

    EXPECT_THROW(durable_copy(dir.file("absent"), dir.file("copy")), IoError);
    EXPECT_THROW(durable_copy(source, dir.file("no/such/folder")), IoError);
    // Both failed copies must leave the folder as it was, with no partial or temporary file.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copy", "private", "source.orvarun"}));
}

TEST(DurableFile, FileDigestMatchesTheInMemoryDigest) {
    test::TempDir dir;
    std::string bytes;
    // The content is 1052675 bytes, 4099 past 1 MiB, so the file spans the chunk boundary. The
    // pattern repeats every 251 bytes, which does not line up with powers of two, so a repeated or
    // shifted chunk would change the digest.
    for (int i = 0; i < (1 << 20) + 4099; ++i) bytes += static_cast<char>(i * 31 % 251);
    write_file_direct(dir.file("data"), bytes);
    EXPECT_EQ(sha256_file(dir.file("data")), sha256_hex(bytes));
    write_file_direct(dir.file("empty"), "");
    EXPECT_EQ(sha256_file(dir.file("empty")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_THROW(sha256_file(dir.file("absent")), IoError);
}

TEST(DurableFile, PrivateModesAlsoTightenExistingEntries) {
    test::TempDir dir;
    const std::string folder = dir.file("a/b");
    fs::create_directories(folder);
    // Set explicitly so that the starting mode does not depend on the process umask.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ensure_private_dir(folder);
    EXPECT_EQ(mode_of(folder), 0700u);
    ensure_private_dir(dir.file("new/inner"));
    // The parent folder that had to be created on the way is private too, not just the innermost
    // one.
    EXPECT_EQ(mode_of(dir.file("new")), 0700u);
    EXPECT_EQ(mode_of(dir.file("new/inner")), 0700u);
    write_file_direct(dir.file("f"), "x");
    ensure_private_file(dir.file("f"));
    EXPECT_EQ(mode_of(dir.file("f")), 0600u);
    EXPECT_THROW(ensure_private_file(dir.file("absent")), IoError);
}

}  // namespace
}  // namespace orva
