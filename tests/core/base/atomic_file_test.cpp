// Atomic writer: new and replaced files, both temporary-file namings, a failed rename
// leaving the old target and no temporary file, owner-only modes, missing folders, and
// folder creation below a regular file; the checked read's errors. The writer fed in
// pieces: the pieces joined replace the target; a writer ended without commit, a failed
// rename and a write after a failure leave the target as it was and no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(AtomicFile, WritesAndReplacesWithoutLeavingTemporaryFiles) {
    for (TempNaming naming : {TempNaming::Unique, TempNaming::FixedSuffix}) {
        SCOPED_TRACE(naming == TempNaming::Unique ? "unique" : "fixed suffix");
        test::TempDir dir;
        const std::string target = dir.file("state.json");
        AtomicWriteOptions options;
        options.naming = naming;
        atomic_write_file(target, "first", options);
        atomic_write_file(target, std::string("sec\0ond", 7), options);
        EXPECT_EQ(read_file_bytes(target), std::string("sec\0ond", 7));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
    }
}

TEST(AtomicFile, FixedSuffixReplacesAStaleTemporaryFile) {
    test::TempDir dir;
    const std::string target = dir.file("deployment.json");
    write_file_direct(target + ".tmp", "stale leftover");
    AtomicWriteOptions options;
    options.naming = TempNaming::FixedSuffix;
    atomic_write_file(target, "{}", options);
    EXPECT_EQ(read_file_bytes(target), "{}");
    EXPECT_FALSE(fs::exists(target + ".tmp"));
}

TEST(AtomicFile, FailedReplaceKeepsTheTargetAndRemovesTheTemporaryFile) {
    for (TempNaming naming : {TempNaming::Unique, TempNaming::FixedSuffix}) {
        SCOPED_TRACE(naming == TempNaming::Unique ? "unique" : "fixed suffix");
        test::TempDir dir;
        // rename() cannot put a file in place of a non-empty folder.
        const std::string target = dir.file("busy");
        fs::create_directory(target);
        write_file_direct(target + "/inner.txt", "kept");
        AtomicWriteOptions options;
        options.naming = naming;
        EXPECT_THROW(atomic_write_file(target, "new content", options), IoError);
        EXPECT_EQ(read_file_bytes(target + "/inner.txt"), "kept");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy"});
    }
}

TEST(AtomicFile, OwnerOnlyGivesPrivateFileAndNewFolders) {
    test::TempDir dir;
    const std::string target = dir.file("a/b/token.txt");
    AtomicWriteOptions options;
    options.owner_only = true;
    atomic_write_file(target, "secret", options);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir.file("a")), 0700u);
    EXPECT_EQ(mode_of(dir.file("a/b")), 0700u);

    // Replacing a world-readable file with an owner-only one tightens the mode.
    const std::string open_file = dir.file("open.txt");
    const mode_t old_umask = ::umask(022);
    atomic_write_file(open_file, "x");
    ::umask(old_umask);
    EXPECT_EQ(mode_of(open_file), 0644u);
    atomic_write_file(open_file, "y", options);
    EXPECT_EQ(mode_of(open_file), 0600u);
}

TEST(AtomicFile, MissingFoldersAreCreatedUnlessTurnedOff) {
    test::TempDir dir;
    atomic_write_file(dir.file("x/y/z.json"), "1");
    EXPECT_EQ(read_file_bytes(dir.file("x/y/z.json")), "1");

    AtomicWriteOptions options;
    options.create_parents = false;
    EXPECT_THROW(atomic_write_file(dir.file("q/z.json"), "1", options), IoError);
    EXPECT_FALSE(fs::exists(dir.file("q")));
}

TEST(AtomicFile, FoldersBelowARegularFileCannotBeMade) {
    test::TempDir dir;
    write_file_direct(dir.file("plain"), "x");
    EXPECT_THROW(make_dirs(dir.file("plain/sub")), IoError);
    EXPECT_THROW(atomic_write_file(dir.file("plain/sub/f.json"), "1"), IoError);
    make_dirs(dir.file("new/deeper"));  // an existing folder on the way is fine
    make_dirs(dir.file("new/deeper"));
    EXPECT_TRUE(fs::is_directory(dir.file("new/deeper")));
}

TEST(AtomicFile, ReadOfMissingFileOrFolderIsEmpty) {
    test::TempDir dir;
    EXPECT_EQ(read_file_bytes(dir.file("none")), std::nullopt);
    EXPECT_EQ(read_file_bytes(dir.path()), std::nullopt);
}

TEST(AtomicFile, CheckedReadRaisesWithTheReason) {
    test::TempDir dir;
    write_file_direct(dir.file("kept"), std::string("a\0b", 3));
    EXPECT_EQ(read_file_checked(dir.file("kept")), std::string("a\0b", 3));
    const std::pair<std::string, int> cases[] = {{dir.file("none"), ENOENT}, {dir.path(), EISDIR}};
    for (const auto& [path, code] : cases) {
        SCOPED_TRACE(path);
        try {
            read_file_checked(path);
            ADD_FAILURE();
        } catch (const IoError& e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_EQ(std::string(e.what()), "No se pudo leer '" + path + "': " + std::strerror(code));
        }
    }
}

TEST(AtomicFile, DirectWriteTruncatesAndCanBeOwnerOnly) {
    test::TempDir dir;
    const std::string target = dir.file("direct.txt");
    write_file_direct(target, "long content");
    write_file_direct(target, "short", true);
    EXPECT_EQ(read_file_bytes(target), "short");
    EXPECT_EQ(mode_of(target), 0600u);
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
