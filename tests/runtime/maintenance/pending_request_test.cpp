// The pending shell-open request: staging writes the record that status reads back; a second
// stage replaces the first; a failed replacement (either rename) keeps the earlier request
// or leaves none; a changed byte, a missing file or a foreign record reads as no request;
// signatures are not checked at staging; a refused package leaves the earlier request.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/digest.h"
#include "core/base/errors.h"
#include "runtime/maintenance/pending_request.h"
#include "runtime/model/data_folders.h"
#include "stage7/package_integrity.h"
#include "tests/runtime/maintenance/maintenance_fixture.h"
#include "tests/stage7/package_helpers.h"

namespace fs = std::filesystem;

namespace orva::test {
namespace {

// Exercises PendingProjectRequest directly, with no password and no install. A request is two
// files in one folder, a copy of the package and a record holding its digest, and it counts only
// while the two agree. That lets the tests damage either file and expect nothing to be pending.
// The replacement test passes its own folder and rename function to break one rename at a time;
// the others work in the default folder.
class PendingProjectRequestTest : public MaintenanceTest {
protected:
    std::string error_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
};

TEST_F(PendingProjectRequestTest, StageWritesTheRecordThatStatusReads) {
    // The accent and the space must survive in the record's source_name, while the copy itself
    // gets a fixed file name.
    const std::string source = package("Línea 1.orvarun", "Envasado", "2.1.0");
    PendingProjectRequest pending;
    EXPECT_EQ(pending.root(), (fs::path(runtime_dir()) / "pending_open").string());
    EXPECT_FALSE(pending.status());

    const Json record = pending.stage(source);
    EXPECT_EQ(record["format"], "ORVA-RUNTIME-PENDING-OPEN");
    EXPECT_EQ(record["version"], 1);
    EXPECT_EQ(record["source_name"], "Línea 1.orvarun");
    EXPECT_EQ(record["sha256"], sha256_file(source));
    EXPECT_EQ(record["project_name"], "Envasado");
    EXPECT_EQ(record["package_version"], "2.1.0");
    ASSERT_TRUE(pending.status());
    // The returned value, the record read back and the bytes on disk must all be the same, so
    // callers may use any of them.
    EXPECT_EQ(*pending.status(), record);
    EXPECT_EQ(bytes_of(pending.record_path()), pretty_json(record));
    EXPECT_EQ(bytes_of(pending.package_path()), bytes_of(source));
    EXPECT_EQ(pending.consume_path(), pending.package_path());
    // The exact list also shows that no temporary file is left in the folder.
    EXPECT_EQ(names_in(pending.root()), (std::vector<std::string>{"pending.json", "pending.orvarun"}));
    EXPECT_EQ(mode_of(pending.root()), 0700u);
    EXPECT_EQ(mode_of(pending.package_path()), 0600u);
    EXPECT_EQ(mode_of(pending.record_path()), 0600u);

    pending.clear();
    EXPECT_FALSE(pending.status());
    EXPECT_EQ(names_in(pending.root()), std::vector<std::string>());
    // Clearing an already empty request is allowed, so callers need not check first.
    EXPECT_NO_THROW(pending.clear());
}

TEST_F(PendingProjectRequestTest, SecondStageReplacesTheFirst) {
    PendingProjectRequest pending;
    pending.stage(package("a.orvarun", "A"));
    const std::string b = package("b.orvarun", "B");
    pending.stage(b);
    ASSERT_TRUE(pending.status());
    EXPECT_EQ((*pending.status())["source_name"], "b.orvarun");
    EXPECT_EQ(bytes_of(pending.package_path()), bytes_of(b));
    EXPECT_EQ(names_in(pending.root()), (std::vector<std::string>{"pending.json", "pending.orvarun"}));
}

TEST_F(PendingProjectRequestTest, FailedReplacementKeepsTheEarlierRequest) {
    const std::string a = package("a.orvarun", "A"), b = package("b.orvarun", "B");
    // Four combinations: the first or the second rename fails, each with and without an earlier
    // request.
    for (int failing_call : {1, 2}) {
        for (bool earlier : {true, false}) {
            SCOPED_TRACE("call " + std::to_string(failing_call) + (earlier ? " with" : " without") + " an earlier request");
            // Each combination gets its own folder, pending_1e, pending_1n, pending_2e or
            // pending_2n, so no leftovers pass from one to the next.
            const std::string root = root_.file("pending_" + std::to_string(failing_call) + (earlier ? "e" : "n"));
            Json first;
            // Staged through a separate object with the default rename, so these renames do not
            // count towards failing_call.
            if (earlier) first = PendingProjectRequest(root).stage(a);
            int calls = 0;
            PendingProjectRequest failing(root, [&](const std::string& temp, const std::string& target) {
                // Just one call fails. With failing_call 2 the first rename really happens, so the
                // folder is half replaced when the error comes; calls after the failing one go
                // through again.
                if (++calls == failing_call) throw IoError("disco lleno");
                fs::rename(temp, target);
            });
            EXPECT_EQ(error_of([&] { failing.stage(b); }), "disco lleno");
            if (earlier) {
                ASSERT_TRUE(failing.status());
                // Record and package must both be the old ones; a record of A beside the package
                // of B would not match and would read as no request.
                EXPECT_EQ(*failing.status(), first);
                EXPECT_EQ(bytes_of(failing.package_path()), bytes_of(a));
                EXPECT_EQ(names_in(root), (std::vector<std::string>{"pending.json", "pending.orvarun"}));
            } else {
                // With nothing to go back to, a half-finished stage must leave neither file
                // behind.
                EXPECT_FALSE(failing.status());
                EXPECT_EQ(names_in(root), std::vector<std::string>());
            }
        }
    }
}

TEST_F(PendingProjectRequestTest, TamperedOrIncompleteRequestsReadAsNone) {
    const std::string a = package("a.orvarun");
    // Each damage receives the request object so that it can ask for the paths of the two files.
    struct Case {
        const char* name;
        std::function<void(PendingProjectRequest&)> damage;
    } cases[] = {
        {"one byte of the package", [](PendingProjectRequest& p) { flip_byte(p.package_path()); }},
        {"no record", [](PendingProjectRequest& p) { fs::remove(p.record_path()); }},
        {"no package", [](PendingProjectRequest& p) { fs::remove(p.package_path()); }},
        {"record not JSON", [](PendingProjectRequest& p) { write_file_direct(p.record_path(), "{"); }},
        {"foreign format",
         [](PendingProjectRequest& p) {
             Json r = parse_json(bytes_of(p.record_path()));
             r["format"] = "OTRO";
             write_file_direct(p.record_path(), pretty_json(r));
         }},
        {"another digest",
         [](PendingProjectRequest& p) {
             Json r = parse_json(bytes_of(p.record_path()));
             // Still 64 hex digits, so the record stays well formed and it is the mismatch with
             // the package that must be noticed.
             r["sha256"] = std::string(64, '0');
             write_file_direct(p.record_path(), pretty_json(r));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingProjectRequest pending;
        pending.stage(a);
        c.damage(pending);
        EXPECT_FALSE(pending.status());
        EXPECT_EQ(error_of([&] { pending.consume_path(); }), "No existe una solicitud .orvarun válida");
        // error_of keeps only the text, so the exception's type is checked by a second call.
        EXPECT_THROW(pending.consume_path(), ValueError);
        // All cases share the default folder. Clearing must also cope with a request that has lost
        // one of its files.
        pending.clear();
    }
}

TEST_F(PendingProjectRequestTest, SignedPackageIsStagedWithoutCheckingTheSignature) {
    const std::string private_key = generate_device_private_key();
    BuildOptions options;
    // The package carries a genuine signature, made with a key whose public half is configured
    // nowhere in this test.
    options.package_signer = [&](const Json& claim) { return b64(sign(private_key, claim)); };
    const std::string signed_path = build_runtime_package(store_document("Firmado"), root_.file("signed.orvarun"), options).path;
    // A configured key that does not match: staging still uses no key.
    ScopedEnv other_key("ORVA_PACKAGE_PUBLIC_KEY_B64", b64(public_key_from_private(generate_device_private_key())));
    PendingProjectRequest pending;
    // The configured key belongs to another pair, so a signature check would turn this package
    // down.
    EXPECT_EQ(pending.stage(signed_path)["project_name"], "Firmado");
    EXPECT_TRUE(pending.status());
}

TEST_F(PendingProjectRequestTest, RefusedPackageLeavesTheEarlierRequest) {
    PendingProjectRequest pending;
    const Json first = pending.stage(package("a.orvarun"));
    write_file_direct(root_.file("roto.orvarun"), "no es un zip");
    const std::string wrong_name = package("b.orvarun");
    // The content is a valid package, which leaves the file extension as the only ground for
    // refusing it.
    fs::copy_file(wrong_name, root_.file("b.zip"));
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {root_.file("falta.orvarun"), "No existe el paquete: " + root_.file("falta.orvarun")},
        {root_.file("b.zip"), "El Runtime sólo acepta paquetes .orvarun."},
        {root_.file("roto.orvarun"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            pending.stage(c.path);
            // Reached only if stage returns. An exception of another type is not caught below and
            // fails the test as well.
            ADD_FAILURE() << "staged";
        } catch (const RuntimePackageError& e) {
            // An empty message in the table means that only the exception's type is checked, as
            // for the file that is no archive.
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
        // Checked after each refusal, not once at the end, so the case that harmed the earlier
        // request is named in the trace.
        ASSERT_TRUE(pending.status());
        EXPECT_EQ(*pending.status(), first);
        EXPECT_EQ(names_in(pending.root()), (std::vector<std::string>{"pending.json", "pending.orvarun"}));
    }
}

}  // namespace
}  // namespace orva::test
