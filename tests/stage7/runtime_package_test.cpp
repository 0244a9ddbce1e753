// Runtime package builder, reader and extractor: the manifest as built, destination
// suffixes, the builder's refusals (the destination untouched), controlled degradation,
// canonical digest against re-indentation, the tag count, the advisory signature rule,
// and extraction: one folder per id, owner-only modes, skip of an identical extraction,
// a crash before or during the swap keeping the previous folder, UUID forms, stale
// leftovers, the cache folder choice and its cleaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage7/package_integrity.h"
#include "stage7/runtime_package.h"
#include "tests/stage7/package_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::file_text;
using test::names_in;
using test::sample_document;

// Keeps the nine permission bits and drops the file type. If stat fails, the zeroed struct gives
// 0, so a comparison with a real mode fails as well.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Turns a refusal into its message, so a test can compare text in one line. Only
// RuntimePackageError is caught; any other exception leaves the helper and fails the test. An
// action that succeeds gives "(accepted)", which matches no expected message.
std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const RuntimePackageError& e) {
        return e.what();
    }
    return "(accepted)";
}

class RuntimePackage : public ::testing::Test {
protected:
    void SetUp() override {
        // These three decide the default cache root. Pointing them into the temporary folder keeps
        // extractions without an explicit root out of the user's real cache.
        env.set("PROGRAMDATA", dir.file("programdata"));
        env.set("LOCALAPPDATA", dir.file("localappdata"));
        env.set("HOME", dir.file("home"));
    }
    // The hook outlives a single test and may hold references to a test's local variables, so it
    // is removed even when the test stopped early.
    void TearDown() override { set_extract_hook_for_tests({}); }

    std::string build(const Json& doc = sample_document(), const std::string& name = "pkg.orvarun",
                      BuildOptions options = {}) {
        return build_runtime_package(doc, dir.file(name), options).path;
    }

    test::TempDir dir;
    test::ScopedEnv env;
};

TEST_F(RuntimePackage, BuildWritesTheManifestAndTwoEntriesInOrder) {
    const Json doc = sample_document();
    // Neither out nor out/sub exists yet; the builder has to create both.
    const BuildResult built = build_runtime_package(doc, dir.file("out/sub/pkg.orvarun"));
    EXPECT_EQ(built.path, dir.file("out/sub/pkg.orvarun"));
    const Json& m = built.manifest;
    EXPECT_EQ(m["format"], "ORVA-RUNTIME-PACKAGE");
    EXPECT_EQ(m["version"], 1);
    // A random UUID in lower case: version digit 4 opens the third group, and one of 8, 9, a or b
    // opens the fourth.
    EXPECT_TRUE(std::regex_match(m["package_id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_TRUE(std::regex_match(m["created_at"].get<std::string>(),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
    EXPECT_EQ(m["publisher"], "ORVA Soluciones Tecnológicas");
    EXPECT_EQ(m["runtime_min_version"], "7.6.21");
    EXPECT_EQ(m["studio_version"], "7.6.21");
    EXPECT_EQ(m["package_version"], "1.0.0");
    EXPECT_EQ(m["project_name"], "Planta Norte");
    EXPECT_EQ(m["project_format"], "ORVA-RUZI");
    EXPECT_EQ(m["project_version"], 21);
    EXPECT_EQ(m["project_sha256"], project_sha256(doc));
    // Motor and Nivel from the tags plus the calculated tag Total.
    EXPECT_EQ(m["tag_count"], 3);
    EXPECT_EQ(m["screen_count"], 2);
    EXPECT_EQ(m["device_count"], 1);
    EXPECT_EQ(m["target"], "windows");
    EXPECT_EQ(m["compatibility"]["target"], "windows");
    EXPECT_EQ(m["compatibility"]["can_publish"], true);
    EXPECT_EQ(m["controlled_degradation"], false);
    EXPECT_EQ(m["notes"], "");
    // Without a signer the field is absent, not empty.
    EXPECT_FALSE(m.contains("package_signature_b64"));
    // The listing includes hidden names, so a temporary file left beside the package would show up
    // here.
    EXPECT_EQ(names_in(dir.file("out/sub")), std::vector<std::string>{"pkg.orvarun"});

    const PackageEntries entries = read_package_archive(file_text(built.path));
    // The project entry is the indented text byte for byte, whereas the manifest entry is written
    // with sorted keys.
    EXPECT_EQ(entries.project, pretty_json(doc));
    JsonWriteOptions sorted;
    sorted.sort_keys = true;
    EXPECT_EQ(entries.manifest, write_json(m, sorted));
    // Directory order: the manifest first.
    EXPECT_LT(file_text(built.path).find("manifest.json"), file_text(built.path).find("project.ruzi"));

    const InspectResult inspected = inspect_runtime_package(built.path);
    EXPECT_TRUE(json_equal_unordered(inspected.manifest, m));  // the reader has it sorted
    EXPECT_EQ(inspected.project, doc);
    EXPECT_TRUE(fs::path(inspected.path).is_absolute());
}

TEST_F(RuntimePackage, OptionsFillTheManifest) {
    // Empty package_version and publisher texts count as not given and fall back to the defaults.
    // The document also loses its version and project name, which gives 0 and "Proyecto ORVA" in
    // the manifest. The product version goes to runtime_min_version.
    BuildOptions options;
    options.product_version = "8.0.1";
    options.package_version = "";
    options.notes = "Cambio de recetas";
    options.publisher = "";
    Json doc = sample_document();
    doc.erase("version");
    doc["project"].erase("name");
    const Json m = build_runtime_package(doc, dir.file("p.orvarun"), options).manifest;
    EXPECT_EQ(m["runtime_min_version"], "8.0.1");
    EXPECT_EQ(m["package_version"], "1.0.0");
    EXPECT_EQ(m["notes"], "Cambio de recetas");
    EXPECT_EQ(m["publisher"], "ORVA Soluciones Tecnológicas");
    EXPECT_EQ(m["project_name"], "Proyecto ORVA");
    EXPECT_EQ(m["project_version"], 0);
    // The reader has to accept a package whose manifest is filled with fallbacks.
    EXPECT_NO_THROW(inspect_runtime_package(dir.file("p.orvarun")));
}

TEST_F(RuntimePackage, DestinationTakesTheOrvarunSuffix) {
    // Another extension is replaced, not added to, and only the last one: x.tar.gz becomes
    // x.tar.orvarun. A suffix that already reads .orvarun in any mix of cases is kept as typed.
    const struct {
        const char* given;
        const char* written;
    } rows[] = {{"a.zip", "a.orvarun"}, {"b.ORVARUN", "b.ORVARUN"}, {"c", "c.orvarun"},
                {"x.tar.gz", "x.tar.orvarun"}, {"d.Orvarun", "d.Orvarun"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        const std::string path = build_runtime_package(sample_document(), dir.file(row.given)).path;
        EXPECT_EQ(path, dir.file(row.written));
        EXPECT_TRUE(fs::exists(path));
        EXPECT_NO_THROW(inspect_runtime_package(path));
    }
}

TEST_F(RuntimePackage, BuilderRefusalsLeaveTheDestinationAsItWas) {
    const std::string dest = dir.file("keep.orvarun");
    // Not a package at all, so the slightest write to the destination is noticed.
    write_file_direct(dest, "previous package");
    Json not_ruzi = sample_document();
    not_ruzi["format"] = "OTRO";
    BuildOptions android;
    android.target = "android";
    BuildOptions linux_target;
    linux_target.target = "linux";
    BuildOptions blank_signer;
    // Blanks and a line break trim to nothing, which counts as no signature and stops the build.
    blank_signer.package_signer = [](const Json&) { return std::string("  \n"); };
    const struct {
        const char* label;
        Json doc;
        BuildOptions options;
        std::string message;
    } rows[] = {
        {"not ORVA-RUZI", not_ruzi, {}, "El proyecto no es un ORVA-RUZI válido."},
        {"unknown target", sample_document(), linux_target, "Target debe ser windows, android o universal"},
        {"blocked target", sample_document(), android,
         "El target no es compatible; revise antes de publicar: button, siemens_s7_300, sim"},
        {"blank signature", sample_document(), blank_signer, "El servidor no devolvió firma de publicación."},
    };
    // Taken by copy because the blocked case changes its document below.
    for (auto row : rows) {
        SCOPED_TRACE(row.label);
        if (std::string(row.label) == "blocked target") {
            // Driver names are brought to one form before they are reported: "siemens-s7 300"
            // appears as siemens_s7_300 and "SIM" as sim. Two tags use SIM, yet the message names
            // it once. The button comes from the sample's first screen, and the list is sorted.
            row.doc["devices"]["DEV_1"]["driver"] = "siemens-s7 300";
            row.doc["tags"]["Motor"]["driver"] = "SIM";
            row.doc["tags"][" Nivel "]["driver"] = "SIM";
        }
        EXPECT_EQ(refusal([&] { build_runtime_package(row.doc, dest, row.options); }), row.message);
        EXPECT_EQ(file_text(dest), "previous package");
        // One name in the folder means that the refused build left no temporary file either.
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"keep.orvarun"}));
    }
    // A wrong document type is reported as TypeError, which refusal() does not catch by name, so
    // it is handled here.
    try {
        build_runtime_package(Json::array(), dest);
        FAIL() << "accepted a list";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Se esperaba HmiProject o dict.");
    }
    BuildOptions throwing;
    // The signer's own exception must reach the caller as it is. The return type has to be spelled
    // out: a body that only throws would be deduced as void and not fit the signer's signature.
    throwing.package_signer = [](const Json&) -> std::string { throw IoError("servidor caído"); };
    EXPECT_THROW(build_runtime_package(sample_document(), dest, throwing), IoError);
    EXPECT_EQ(file_text(dest), "previous package");
}

TEST_F(RuntimePackage, ControlledDegradationBuildsABlockedTarget) {
    BuildOptions options;
    // The target is trimmed and lower-cased before it is checked, and the manifest stores the
    // cleaned form.
    options.target = " Universal ";
    options.allow_controlled_degradation = true;
    const Json m = build_runtime_package(sample_document(), dir.file("d.orvarun"), options).manifest;
    EXPECT_EQ(m["target"], "universal");
    EXPECT_EQ(m["controlled_degradation"], true);
    // Permission to degrade does not alter the finding: the package is built, but its manifest
    // still says that the target cannot be published as it stands.
    EXPECT_EQ(m["compatibility"]["can_publish"], false);
    // The permission is still set here, yet the flag is false because windows supports this
    // document. It records that degradation was used, not that it was allowed.
    options.target = "windows";
    EXPECT_EQ(build_runtime_package(sample_document(), dir.file("w.orvarun"), options).manifest["controlled_degradation"],
              false);
}

TEST_F(RuntimePackage, BuildsFromAnOpenProjectWithoutChangingIt) {
    // Declared before the project, which keeps a pointer to it, so the store is also destroyed
    // after the project.
    TagStore tags;
    HmiProject project(&tags);
    // Taken before the build, so the comparison below shows any change the builder makes to the
    // open project.
    const Json before = project.to_dict();
    const BuildResult built = build_runtime_package(project, dir.file("open.orvarun"));
    EXPECT_EQ(project.to_dict(), before);
    EXPECT_EQ(built.manifest["project_sha256"], project_sha256(before));
    // The count is the same whether it is taken from the open project or from the document built
    // out of it.
    EXPECT_EQ(built.manifest["tag_count"], runtime_tag_count(project));
    EXPECT_EQ(inspect_runtime_package(built.path).project, before);
}

TEST_F(RuntimePackage, DigestIgnoresIndentationAndKeyOrderButNotValues) {
    const std::string path = build();
    // The empty first function leaves the manifest's digest as built, while the project text gets
    // another indent and key order. The reader accepts it because the digest is taken over the
    // parsed document in canonical form, not over the stored bytes.
    test::rewrite_package(path, {}, [](std::string& project) {
        JsonWriteOptions options;
        options.indent = 5;
        options.sort_keys = true;
        project = write_json(parse_json(project), options);
    });
    EXPECT_NO_THROW(inspect_runtime_package(path));
    test::rewrite_package(path, {}, [](std::string& project) {
        Json doc = parse_json(project);
        // The value was 10.5, so the canonical form differs and the digest kept in the manifest no
        // longer fits.
        doc["screens"]["Principal"]["objects"][0]["x"] = 10.0;  // a real stays a real, value changed
        project = pretty_json(doc);
    });
    EXPECT_EQ(refusal([&] { inspect_runtime_package(path); }), "Integridad del proyecto inválida: SHA-256 no coincide.");
}

TEST_F(RuntimePackage, TagNamesAreTrimmedUniqueAndSorted) {
    // "A", " A " and the calculated "A" are one name after trimming, and " C " gives "C". The
    // blank tag name, the empty calculated name and the entry without a name are dropped, which
    // leaves A, B and C.
    const Json doc = parse_json(R"({"tags": {"A": {}, " A ": {}, "  ": {}, "B": {}},
        "stage6": {"calculated_tags": [{"name": "A"}, {"name": " C "}, {"name": ""}, {}]}})");
    EXPECT_EQ(runtime_tag_names(doc), (std::vector<std::string>{"A", "B", "C"}));
    // The same name written three ways across both lists counts once.
    EXPECT_EQ(runtime_tag_count(parse_json(R"({"tags": {"A": {}, " A ": {}},
        "stage6": {"calculated_tags": [{"name": "A"}]}})")), 1);
    EXPECT_EQ(runtime_tag_count(parse_json("{}")), 0);
}

TEST_F(RuntimePackage, SignaturesAreAdvisory) {
    const std::string private_key = generate_device_private_key();
    const std::string key = b64(public_key_from_private(private_key));
    BuildOptions options;
    int signer_calls = 0;
    // Handed only the claim and returns Base64 text. The blank and the line break around it must
    // be trimmed by the builder, as the stored length of 88 shows below.
    options.package_signer = [&](const Json& claim) {
        ++signer_calls;
        return " " + b64(sign(private_key, claim)) + "\n";
    };
    const std::string signed_path = build(sample_document(), "signed.orvarun", options);
    // One call per build; a signer that asks a server would otherwise be contacted again for the
    // same package.
    EXPECT_EQ(signer_calls, 1);
    const Json m = inspect_runtime_package(signed_path, key).manifest;
    EXPECT_EQ(m["package_signature_protocol"], "ORVA-RUNTIME-PACKAGE-SIGNATURE-V1");
    // 64 signature bytes make 22 groups of four characters, 88 in all.
    EXPECT_EQ(m["package_signature_b64"].get<std::string>().size(), 88u);
    const std::string unsigned_path = build(sample_document(), "unsigned.orvarun");

    // Having a key does not make a signature mandatory; only the last argument does.
    EXPECT_NO_THROW(inspect_runtime_package(unsigned_path, key));
    EXPECT_NO_THROW(inspect_runtime_package(signed_path));      // no key: accepted unverified
    EXPECT_NO_THROW(inspect_runtime_package(signed_path, "  "));
    // When signatures are mandatory, a package without one and a runtime without a key are told
    // apart by their messages, since each needs a different remedy. A present signature with no
    // key to check it is refused here, though accepted above.
    EXPECT_EQ(refusal([&] { inspect_runtime_package(unsigned_path, key, true); }),
              "Paquete .orvarun sin firma del servidor ORVA.");
    EXPECT_EQ(refusal([&] { inspect_runtime_package(signed_path, "", true); }),
              "El paquete está firmado, pero Runtime no tiene configurada la clave pública del servidor ORVA.");
    EXPECT_NO_THROW(inspect_runtime_package(signed_path, key, true));
    // Another protocol text in the manifest: the claim carries the fixed one, still verified.
    test::rewrite_package(signed_path, [](Json& manifest) { manifest["package_signature_protocol"] = "X"; });
    EXPECT_NO_THROW(inspect_runtime_package(signed_path, key));
    // Fields outside the claim may change without breaking the signature.
    test::rewrite_package(signed_path, [](Json& manifest) { manifest["notes"] = "editado"; });
    // Both edits add up in the same file, and the project text is untouched, so its digest still
    // fits.
    EXPECT_NO_THROW(inspect_runtime_package(signed_path, key));
}

TEST_F(RuntimePackage, ReaderRefusesMissingFilesAndOtherExtensions) {
    EXPECT_EQ(refusal([&] { inspect_runtime_package(dir.file("none.orvarun")); }),
              "No existe el paquete: " + dir.file("none.orvarun"));
    const std::string path = build();
    // The bytes are those of a valid package, so only the name can cause the refusal.
    fs::copy_file(path, dir.file("pkg.zip"));
    EXPECT_EQ(refusal([&] { inspect_runtime_package(dir.file("pkg.zip")); }),
              "El Runtime sólo acepta paquetes .orvarun.");
    // Needs a file system that tells cases apart: elsewhere the target would be the existing
    // pkg.orvarun and copy_file would throw.
    fs::copy_file(path, dir.file("PKG.ORVARUN"));
    EXPECT_NO_THROW(inspect_runtime_package(dir.file("PKG.ORVARUN")));
    // A folder with the right extension exists and passes the name check, so the reader has to
    // look at the file type as well.
    fs::create_directory(dir.file("folder.orvarun"));
    EXPECT_EQ(refusal([&] { inspect_runtime_package(dir.file("folder.orvarun")); }),
              "Paquete Runtime inválido: no es un archivo regular");
    // An ordinary open for reading waits until some process opens the pipe for writing. Nobody
    // does so here, so a reader that opens it that way would hang the test.
    ASSERT_EQ(::mkfifo(dir.file("pipe.orvarun").c_str(), 0600), 0);  // must not block
    EXPECT_EQ(refusal([&] { inspect_runtime_package(dir.file("pipe.orvarun")); }),
              "Paquete Runtime inválido: no es un archivo regular");
}

TEST_F(RuntimePackage, ExtractsIntoAnOwnerOnlyCacheFolder) {
    const std::string path = build();
    // With no root given, the folder comes from runtime_package_cache_dir(), which SetUp has
    // pointed into the temporary folder.
    const ExtractResult result = extract_runtime_package(path);
    const std::string id = result.manifest["package_id"].get<std::string>();
    const std::string root = dir.file("programdata/ORVA_HMI_Runtime/packages");
    EXPECT_EQ(runtime_package_cache_dir(), root);
    EXPECT_EQ(result.project_path, root + "/" + id + "/active_project.ruzi");
    EXPECT_EQ(result.manifest_path, root + "/" + id + "/manifest.json");
    EXPECT_EQ(result.source_package, path);
    // The extracted project is the archive's text unchanged, while the manifest is compared as
    // parsed JSON.
    EXPECT_EQ(file_text(result.project_path), pretty_json(sample_document()));
    EXPECT_EQ(parse_json(file_text(result.manifest_path)), result.manifest);
    // Group and others get no access at any level: 0700 on the cache root and the package folder,
    // 0600 on both files.
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(root + "/" + id), 0700u);
    EXPECT_EQ(mode_of(result.project_path), 0600u);
    EXPECT_EQ(mode_of(result.manifest_path), 0600u);
    // Hidden names are listed too, so this also shows that no staging folder stays behind.
    EXPECT_EQ(names_in(root), std::vector<std::string>{id});
}

TEST_F(RuntimePackage, SecondExtractionOfTheSamePackageIsSkippedUnlessTheFolderDiffers) {
    const std::string path = build();
    const std::string root = dir.file("cache");
    const ExtractResult first = extract_runtime_package(path, root);
    const std::string folder = fs::path(first.project_path).parent_path().string();
    // The inode number identifies the folder itself. A swap would put a newly made folder in its
    // place, with the same name but another inode, which a comparison of the contents could not
    // reveal.
    struct stat before {};
    ::stat(folder.c_str(), &before);
    extract_runtime_package(path, root);
    struct stat after {};
    ::stat(folder.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);  // the folder was not replaced

    // An existing folder is reused only while its contents match the package, so a changed project
    // file must lead to a new extraction even though the id is the same.
    write_file_direct(first.project_path, "{}");  // damaged copy: extracted afresh
    const ExtractResult third = extract_runtime_package(path, root);
    EXPECT_EQ(file_text(third.project_path), pretty_json(sample_document()));
    // The replaced folder must be gone as well, not merely renamed.
    EXPECT_EQ(names_in(root), std::vector<std::string>{first.manifest["package_id"].get<std::string>()});
}

TEST_F(RuntimePackage, ConcurrentExtractionsOfOneIdAlwaysLeaveAReadableFolder) {
    const std::string path = build();
    const std::string root = dir.file("cache");
    // Both threads count here, so a plain int would be a data race.
    std::atomic<int> failures{0};
    // Each thread extracts the same package eight times and reads the project straight after each
    // call, which would catch a moment when the other thread has moved the folder away. Exceptions
    // are counted, because one that left a thread's function would end the whole process.
    auto worker = [&] {
        for (int i = 0; i < 8; ++i) {
            try {
                const ExtractResult r = extract_runtime_package(path, root);
                if (!read_file_bytes(r.project_path)) ++failures;
            } catch (const std::exception&) {
                ++failures;
            }
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Both threads share one id, so a second name would be a leftover of the race.
    EXPECT_EQ(names_in(root).size(), 1u);
}

TEST_F(RuntimePackage, CrashBeforeOrDuringTheSwapKeepsThePreviousExtraction) {
    const std::string path = build();
    const std::string root = dir.file("cache");
    const ExtractResult first = extract_runtime_package(path, root);
    const std::string id = first.manifest["package_id"].get<std::string>();
    // The id stays the same but the manifest differs, so the next extraction cannot be skipped and
    // has to reach the swap.
    test::rewrite_package(path, [](Json& manifest) { manifest["notes"] = "segunda versión"; });

    for (const char* step : {"staged", "set_aside"}) {
        SCOPED_TRACE(step);
        // The hook is called with the name of the step reached and throws at the chosen one. The
        // exception unwinds through the extractor, so its clean-up gets to run.
        set_extract_hook_for_tests([&](const std::string& at) {
            if (at == step) throw IoError("simulated crash");
        });
        EXPECT_THROW(extract_runtime_package(path, root), IoError);
        // Empty notes belong to the first package, so the earlier extraction is back in place and
        // complete under its usual path.
        EXPECT_EQ(parse_json(file_text(first.manifest_path))["notes"], "");
        // Neither the staged copy nor the folder set aside may remain after the failure.
        EXPECT_EQ(names_in(root), std::vector<std::string>{id});
    }
    // Without the hook the same package goes through, which shows that the failed attempts left
    // nothing that blocks a later one.
    set_extract_hook_for_tests({});
    EXPECT_EQ(extract_runtime_package(path, root).manifest["notes"], "segunda versión");
    EXPECT_EQ(parse_json(file_text(first.manifest_path))["notes"], "segunda versión");
    EXPECT_EQ(names_in(root), std::vector<std::string>{id});
}

TEST_F(RuntimePackage, PackageIdFormsNameALowerCaseFolderOrAreRefused) {
    const std::string path = build();
    const std::string root = dir.file("cache");
    const struct {
        const char* id;
        // Upper case, braces, surrounding blanks, the urn:uuid: prefix and missing hyphens all
        // lead to one lower-case hyphenated form. Refused are a text that is too short, a path
        // that climbs out of the cache, and an id whose last digit, g, is not hexadecimal.
        const char* folder;  // nullptr: refused
    } rows[] = {
        {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
        {" {3F2504E0-4F89-41D3-9A0C-0305E82C3302} ", "3f2504e0-4f89-41d3-9a0c-0305e82c3302"},
        {"urn:uuid:3f2504e04f8941d39a0c0305e82c3303", "3f2504e0-4f89-41d3-9a0c-0305e82c3303"},
        {"abc", nullptr},
        {"../../3f2504e0-4f89-41d3-9a0c-0305e82c3304", nullptr},
        {"3f2504e0-4f89-41d3-9a0c-0305e82c330g", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        // Changing the id does not disturb the integrity check: the digest covers the project
        // alone, and this package is unsigned.
        test::rewrite_package(path, [&](Json& manifest) { manifest["package_id"] = row.id; });
        // The reader takes any id; the form is checked only when a folder has to be named after
        // it.
        EXPECT_NO_THROW(inspect_runtime_package(path));
        if (row.folder) {
            const ExtractResult r = extract_runtime_package(path, root);
            EXPECT_EQ(r.project_path, root + "/" + row.folder + "/active_project.ruzi");
            // The manifest keeps the id as written, so the folder name cannot always be read from
            // it directly.
            EXPECT_EQ(r.manifest["package_id"], row.id);
        } else {
            // The root does not exist yet and must not after the refusal, so the id is checked
            // before any folder is made.
            EXPECT_EQ(refusal([&] { extract_runtime_package(path, dir.file("other")); }), "package_id inválido.");
            EXPECT_FALSE(fs::exists(dir.file("other")));
        }
    }
}

TEST_F(RuntimePackage, ExtractionRemovesLeftoversOlderThanAnHour) {
    const std::string root = dir.file("cache");
    const std::string id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    const std::string token(32, 'a');
    // The form that counts as a leftover: a dot, the package id, a 32-character token, then .tmp
    // or .previous. The name .notes.tmp lacks the id and token, so it is kept although it is just
    // as old.
    const std::string old_tmp = "." + id + "." + token + ".tmp";
    const std::string old_previous = "." + id + "." + std::string(32, 'b') + ".previous";
    const std::string fresh_tmp = "." + id + "." + std::string(32, 'c') + ".tmp";
    const std::string foreign = ".notes.tmp";
    for (const std::string& name : {old_tmp, old_previous, fresh_tmp, foreign}) {
        fs::create_directories(root + "/" + name);
        write_file_direct(root + "/" + name + "/active_project.ruzi", "{}");
    }
    // The times are set after the files are written, because creating a file inside a folder
    // renews the folder's own modification time.
    const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    // The third leftover keeps its current time and must survive, as it could belong to an
    // extraction still running.
    for (const std::string& name : {old_tmp, old_previous, foreign}) fs::last_write_time(root + "/" + name, two_hours_ago);

    // The leftovers carry another id than the package extracted here, so the clean-up covers the
    // whole root and not only the package's own folders.
    const std::string new_id = extract_runtime_package(build(), root).manifest["package_id"].get<std::string>();
    std::vector<std::string> expected = {foreign, fresh_tmp, new_id};
    // names_in returns sorted names, so the expected list is sorted the same way.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(root), expected);
}

TEST_F(RuntimePackage, CacheFolderFollowsTheEnvironment) {
    EXPECT_EQ(runtime_package_cache_dir(), dir.file("programdata/ORVA_HMI_Runtime/packages"));
    // An empty value is passed over like a missing one. The order is PROGRAMDATA, LOCALAPPDATA,
    // then HOME, and the path below each is the same.
    env.set("PROGRAMDATA", "");
    EXPECT_EQ(runtime_package_cache_dir(), dir.file("localappdata/ORVA_HMI_Runtime/packages"));
    env.set("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(runtime_package_cache_dir(), dir.file("home/ORVA_HMI_Runtime/packages"));
}

TEST_F(RuntimePackage, CleaningTheCacheKeepsOneFolderAndAllFiles) {
    const std::string root = runtime_package_cache_dir();
    // No root is passed, so the extraction goes into the folder that the cleaning works on.
    const std::string keep = extract_runtime_package(build()).manifest["package_id"].get<std::string>();
    // Each build makes its own id, so the same document under another file name gives a second
    // folder.
    const std::string drop = extract_runtime_package(build(sample_document(), "two.orvarun"))
                                 .manifest["package_id"].get<std::string>();
    write_file_direct(root + "/notes.txt", "x");
    // Cleaning removes this folder although it is new and has no id in its name; the clean-up
    // during extraction would spare it on both counts.
    fs::create_directories(root + "/.stale.tmp");
    clean_runtime_package_cache(keep);
    EXPECT_EQ(names_in(root), (std::vector<std::string>{keep, "notes.txt"}));
    // Without an id to keep, the last package folder goes too, while the plain file stays.
    clean_runtime_package_cache();
    EXPECT_EQ(names_in(root), std::vector<std::string>{"notes.txt"});
    (void)drop;
}

}  // namespace
}  // namespace orva
