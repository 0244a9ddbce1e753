// Hostile and damaged packages, each made here byte by byte, against the extractor (which
// inspects first): path-like and duplicate names, foreign entries, encryption, symlinks,
// compression ratio at and over the limit, huge declared sizes, totals, sizes that lie,
// CRC and data damage, truncation, non-ZIP input, an oversized file, bad manifest text,
// manifest/payload mismatches (counts that are fractions or truth values match nothing),
// integers beyond 64 bits in the payload, and signature failures. Each row has its exact message and
// leaves nothing behind; a lying entry is inflated no further than its declared size + 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "core/base/atomic_file.h"
#include "core/base/digest.h"
#include "stage7/package_archive.h"
#include "stage7/package_integrity.h"
#include "stage7/runtime_package.h"
#include "tests/stage7/package_helpers.h"
#include "tests/stage7/zip_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

namespace fs = std::filesystem;
using test::RawEntry;
using test::deflated;
using test::write_raw_zip;

constexpr std::uint64_t MiB = 1024 * 1024;

// A good manifest and project text, and a signed variant, made once by the real builder.
struct GoodParts {
    // Uncompressed texts of the two entries, taken from a package without a signature.
    std::string manifest, project;
    // The signed manifest and the base64 key that verifies it. No second project text is kept:
    // both packages come from the same sample document, so the first payload fits this manifest
    // too.
    std::string signed_manifest, public_key;
};

// The static is filled on the first call and shared by later ones. The parts are strings in
// memory, so they stay valid after the temporary directory is gone; callers copy what they change.
const GoodParts& good_parts() {
    static const GoodParts parts = [] {
        test::TempDir dir;
        GoodParts p;
        const std::string path = build_runtime_package(test::sample_document(), dir.file("good.orvarun")).path;
        PackageEntries entries = read_package_archive(test::file_text(path));
        p.manifest = entries.manifest;
        p.project = entries.project;
        const std::string private_key = generate_device_private_key();
        p.public_key = b64(public_key_from_private(private_key));
        BuildOptions options;
        // The signer captures the private key by reference, which holds because the build call
        // below runs while the key is still in scope.
        options.package_signer = [&](const Json& claim) { return b64(sign(private_key, claim)); };
        const std::string signed_path = build_runtime_package(test::sample_document(), dir.file("s.orvarun"), options).path;
        p.signed_manifest = read_package_archive(test::file_text(signed_path)).manifest;
        return p;
    }();
    return parts;
}

RawEntry manifest_entry() { return deflated("manifest.json", good_parts().manifest); }
RawEntry project_entry() { return deflated("project.ruzi", good_parts().project); }

// The first two entries are good, so a refusal can only come from the third.
std::string with_extra(RawEntry extra) {
    return write_raw_zip({manifest_entry(), project_entry(), std::move(extra)});
}

std::string good_zip() { return write_raw_zip({manifest_entry(), project_entry()}); }

// A package with the manifest record changed (and written sorted, as the builder does).
std::string changed_manifest(const std::function<void(Json&)>& change, bool from_signed = false) {
    // Only the manifest is altered and the payload stays as built, so each mismatch row has a
    // single cause.
    Json manifest = parse_json(from_signed ? good_parts().signed_manifest : good_parts().manifest);
    change(manifest);
    JsonWriteOptions options;
    options.sort_keys = true;
    return write_raw_zip({deflated("manifest.json", write_json(manifest, options)), project_entry()});
}

// The manifest keeps its old digest, so a changed payload normally fails on SHA-256. A changed
// format gets its own message instead, which shows that the format is checked before the digest.
std::string changed_project(const std::function<void(Json&)>& change) {
    Json project = parse_json(good_parts().project);
    change(project);
    return write_raw_zip({manifest_entry(), deflated("project.ruzi", pretty_json(project))});
}

// A payload that holds `number` as "big", with the manifest's digest over its canonical text
// (the number written as it stands, as a plain decimal integer).
std::string with_number_in_payload(const std::string& number, std::size_t* number_end = nullptr) {
    // The number is put in as text, because the JSON parser refuses integers beyond 64 bits and a
    // Json value could not be made from them by parsing. A 0 goes in first to hold the place.
    Json project = parse_json(good_parts().project);
    project["big"] = 0;
    // Canonical text has no spaces, so the search string "big":0 matches exactly as written.
    std::string canonical = canonical_project_bytes(project);
    const std::string placeholder = "\"big\":0";
    const auto at = canonical.find(placeholder);
    canonical.replace(at, placeholder.size(), "\"big\":" + number);
    // Offset just past the last digit, which is the position the parser names when it refuses the
    // integer.
    if (number_end) *number_end = canonical.find(number) + number.size();
    Json manifest = parse_json(good_parts().manifest);
    // The digest covers the changed text, so the manifest and payload agree. A number within range
    // therefore gives a package that passes, and one out of range fails for the number alone.
    manifest["project_sha256"] = sha256_hex(canonical);
    return write_raw_zip({deflated("manifest.json", write_json(manifest)), deflated("project.ruzi", canonical)});
}

// An entry whose directory fields claim a size unrelated to its data. The filler is not real
// compressed data, so this only suits rows that must be refused before anything is inflated.
RawEntry declared(std::string name, std::size_t stored_bytes, std::uint64_t size, bool zip64 = false) {
    RawEntry e;
    e.name = std::move(name);
    e.data = std::string(stored_bytes, 'z');
    e.size = size;
    // The compressed size is the true one, so the ratio is size / stored_bytes: 1 MiB over 4096
    // bytes is 256, and 200 * 4096 over 4096 is exactly 200.
    e.comp_size = stored_bytes;
    // Needed for sizes from 4 GiB up, such as the 10 GB row, which do not fit the 32-bit size
    // fields of a plain ZIP header.
    e.zip64 = zip64;
    return e;
}

class HostileArchive : public ::testing::Test {
protected:
    // Points the data and home folders into the temporary directory, so the tests do not depend on
    // the machine's own, and a write there would show in the directory listing checked after each
    // row.
    void SetUp() override {
        env.set("PROGRAMDATA", dir.file("programdata"));
        env.set("LOCALAPPDATA", dir.file("programdata"));
        env.set("HOME", dir.file("home"));
    }
    test::TempDir dir;
    // Declared after dir, so it is destroyed first, while the directory its values name still
    // exists.
    test::ScopedEnv env;
};

TEST_F(HostileArchive, EveryRowIsRefusedWithItsMessageAndWritesNothing) {
    const std::string package = dir.file("case.orvarun");
    const std::string cache = dir.file("cache");
    const std::string good = good_zip();
    // Control: the unchanged archive is readable, so the rows below fail because of what they
    // change.
    ASSERT_NO_THROW(read_package_archive(good));

    RawEntry encrypted = project_entry();
    // Bit 0 of the ZIP general purpose flags marks an entry as encrypted. The data itself stays
    // plain, so the flag alone must cause the refusal.
    encrypted.flags |= 0x0001;
    RawEntry symlink = test::stored("link", "/etc/passwd");
    // The high 16 bits of the external attributes hold the Unix mode; octal 0120777 is a symbolic
    // link with all permission bits set.
    symlink.external = 0120777u << 16;
    RawEntry crc_flipped = project_entry();
    // One bit of the CRC changes and the data stays good, so inflation succeeds and only the
    // checksum comparison can notice.
    crc_flipped.crc ^= 0x00010000u;
    RawEntry data_flipped = project_entry();
    // XOR with a value other than zero always changes the byte, here in the middle of the
    // compressed data; the declared sizes and CRC stay as they were.
    data_flipped.data[data_flipped.data.size() / 2] ^= 0x55;
    RawEntry short_declared = project_entry();
    // One byte too few: the data goes on past the declared size. The next entry claims ten bytes
    // too many, so its data ends early.
    short_declared.size -= 1;
    RawEntry long_declared = project_entry();
    long_declared.size += 10;
    RawEntry duplicate = manifest_entry();

    std::vector<RawEntry> six;
    // Six names in reverse order. The expected message lists a to e, which shows that the names
    // are sorted and that at most five are given.
    for (const char* name : {"f", "e", "d", "c", "b", "a"}) six.push_back(test::stored(name, "x"));
    std::vector<RawEntry> with_six = {manifest_entry(), project_entry()};
    with_six.insert(with_six.end(), six.begin(), six.end());

    // 45 bytes come before the 0xff byte, so the parser's position 45 is an offset counted from
    // zero.
    const std::string non_utf8 = "{\"format\": \"ORVA-RUNTIME-PACKAGE\", \"notes\": \"\xff\"}";
    std::string untagged;
    {
        Json doc = test::sample_document();
        // With no plain and no calculated tags the true count is 0. Removing tag_count afterwards
        // checks that a missing count is refused and not read as a 0 that would match.
        doc.erase("tags");
        doc["stage6"]["calculated_tags"] = Json::array();
        // A directory of its own, because the loop below expects dir to hold nothing but the case
        // file.
        test::TempDir scratch;
        const std::string p = build_runtime_package(doc, scratch.file("t.orvarun")).path;
        PackageEntries entries = read_package_archive(test::file_text(p));
        Json manifest = parse_json(entries.manifest);
        EXPECT_EQ(manifest["tag_count"], 0);
        manifest.erase("tag_count");
        untagged = write_raw_zip({deflated("manifest.json", write_json(manifest)), deflated("project.ruzi", entries.project)});
    }

    std::size_t big_end = 0;
    // Must run before the table is built, since the expected message of one row uses big_end.
    const std::string beyond_64_bits = with_number_in_payload("123456789012345678901234567890", &big_end);

    // Sizes are chosen so that one limit is hit at a time. 96 MiB + 1 over 600000 stored bytes is
    // a ratio of about 168, below 200, so the size limit answers. Two entries of 70 MiB each stay
    // under 96 MiB and at a ratio of about 184, but together make 140 MiB, over the total of 128.
    const struct {
        const char* label;
        std::string bytes;
        // The full text, which also fixes the order of the checks: the 10 GB entry has a huge
        // ratio but is refused for its size, and big.bin at 256 is refused for its ratio although
        // its name is foreign too.
        std::string message;
        // Public key in base64, set only by the two signature rows at the end; the others leave it
        // out.
        std::string key = {};
    } rows[] = {
        {"parent path", with_extra(test::stored("../../x", "x")), "El paquete contiene entradas no autorizadas: ../../x"},
        {"absolute path", with_extra(test::stored("/etc/x", "x")), "El paquete contiene entradas no autorizadas: /etc/x"},
        {"drive path", with_extra(test::stored("C:\\x", "x")), "El paquete contiene entradas no autorizadas: C:\\x"},
        {"folder entry", with_extra(test::stored("manifest.json/", "")),
         "El paquete contiene entradas no autorizadas: manifest.json/"},
        {"manifest twice", with_extra(duplicate), "Paquete incompleto o con entradas críticas duplicadas."},
        {"project missing", write_raw_zip({manifest_entry()}), "Paquete incompleto o con entradas críticas duplicadas."},
        {"six foreign entries", write_raw_zip(with_six), "El paquete contiene entradas no autorizadas: a, b, c, d, e"},
        {"encrypted", write_raw_zip({manifest_entry(), encrypted}), "Entradas ZIP cifradas no permitidas."},
        {"symlink", with_extra(symlink), "Enlaces simbólicos ZIP no permitidos."},
        {"ratio 256", with_extra(declared("big.bin", 4096, MiB)), "Relación de compresión peligrosa: big.bin"},
        {"ratio exactly 200", with_extra(declared("big.bin", 4096, 200 * 4096)),
         "El paquete contiene entradas no autorizadas: big.bin"},
        {"10 GB declared", write_raw_zip({manifest_entry(), declared("project.ruzi", 64, 10'000'000'000ull, true)}),
         "Entrada demasiado grande: project.ruzi"},
        {"one byte over 96 MiB", write_raw_zip({manifest_entry(), declared("project.ruzi", 600000, 96 * MiB + 1)}),
         "Entrada demasiado grande: project.ruzi"},
        {"total over 128 MiB",
         write_raw_zip({declared("manifest.json", 400000, 70 * MiB), declared("project.ruzi", 400000, 70 * MiB)}),
         "Contenido descomprimido excede 128 MiB."},
        {"size declared short", write_raw_zip({manifest_entry(), short_declared}), "Entrada ZIP dañada: project.ruzi"},
        {"size declared long", write_raw_zip({manifest_entry(), long_declared}), "Entrada ZIP dañada: project.ruzi"},
        {"CRC flipped", write_raw_zip({manifest_entry(), crc_flipped}), "Entrada ZIP dañada: project.ruzi"},
        {"deflate data flipped", write_raw_zip({manifest_entry(), data_flipped}), "Entrada ZIP dañada: project.ruzi"},
        {"not a ZIP", "esto no es un paquete", "Paquete Runtime inválido: no es un archivo ZIP"},
        {"empty file", "", "Paquete Runtime inválido: no es un archivo ZIP"},
        {"non-UTF-8 manifest",
         write_raw_zip({deflated("manifest.json", non_utf8), project_entry()}),
         "Paquete Runtime inválido: JSON inválido en la posición 45: UTF-8 no válido"},
        {"manifest not JSON", write_raw_zip({deflated("manifest.json", "{format"), project_entry()}),
         "Paquete Runtime inválido: JSON inválido en la posición 1: falta el nombre de una clave"},
        {"manifest a list", write_raw_zip({deflated("manifest.json", "[]"), project_entry()}),
         "Formato .orvarun desconocido."},
        {"other format", changed_manifest([](Json& m) { m["format"] = "ORVA-RUNTIME-PACKAGE-X"; }),
         "Formato .orvarun desconocido."},
        {"version 2", changed_manifest([](Json& m) { m["version"] = 2; }), "Versión de paquete .orvarun no soportada."},
        {"version missing", changed_manifest([](Json& m) { m.erase("version"); }),
         "Versión de paquete .orvarun no soportada."},
        {"version not a number", changed_manifest([](Json& m) { m["version"] = "uno"; }),
         "Paquete Runtime inválido: Valor numérico inválido en 'version': 'uno'."},
        {"version true", changed_manifest([](Json& m) { m["version"] = true; }),
         "Versión de paquete .orvarun no soportada."},
        {"version 1.5", changed_manifest([](Json& m) { m["version"] = 1.5; }),
         "Versión de paquete .orvarun no soportada."},
        {"integer beyond 64 bits in the payload", beyond_64_bits,
         "Paquete Runtime inválido: JSON inválido en la posición " + std::to_string(big_end) +
             ": número entero fuera del rango de 64 bits"},
        {"payload not ORVA-RUZI", changed_project([](Json& p) { p["format"] = "ORVA-OTRO"; }),
         "El payload interno no es ORVA-RUZI."},
        {"digest changed", changed_manifest([](Json& m) { m["project_sha256"] = std::string(64, '0'); }),
         "Integridad del proyecto inválida: SHA-256 no coincide."},
        {"payload changed", changed_project([](Json& p) { p["project"]["name"] = "Otra"; }),
         "Integridad del proyecto inválida: SHA-256 no coincide."},
        {"name changed", changed_manifest([](Json& m) { m["project_name"] = "Otra"; }),
         "Nombre de proyecto del manifiesto no coincide con el payload."},
        {"project version missing", changed_manifest([](Json& m) { m.erase("project_version"); }),
         "Versión de proyecto del manifiesto no coincide con el payload."},
        {"screen count changed", changed_manifest([](Json& m) { m["screen_count"] = 3; }),
         "Conteo de pantallas del manifiesto no coincide con el payload."},
        {"screen count 2.5", changed_manifest([](Json& m) { m["screen_count"] = 2.5; }),
         "Conteo de pantallas del manifiesto no coincide con el payload."},
        {"device count true", changed_manifest([](Json& m) { m["device_count"] = true; }),
         "Conteo de dispositivos del manifiesto no coincide con el payload."},
        {"device count as text", changed_manifest([](Json& m) { m["device_count"] = "2"; }),
         "Conteo de dispositivos del manifiesto no coincide con el payload."},
        {"tag count as a real's text", changed_manifest([](Json& m) { m["tag_count"] = "3.0"; }),
         "Paquete Runtime inválido: Valor numérico inválido en 'tag_count': '3.0'."},
        {"tag count changed", changed_manifest([](Json& m) { m["tag_count"] = 2; }),
         "Conteo de TAGs del paquete no coincide con el manifiesto."},
        {"no tag_count, no tags", untagged, "Conteo de TAGs del paquete no coincide con el manifiesto."},
        {"wrong key", changed_manifest([](Json&) {}, true),
         "Firma del paquete .orvarun inválida: Firma de paquete .orvarun inválida.",
         b64(public_key_from_private(generate_device_private_key()))},
        {"publisher edited after signing", changed_manifest([](Json& m) { m["publisher"] = "Otro"; }, true),
         "Firma del paquete .orvarun inválida: Firma de paquete .orvarun inválida.", good_parts().public_key},
    };
    // From the cache folder, "../../x" leads to the parent of the temporary directory, so this is
    // where an escaped file would land.
    const fs::path outside = fs::path(dir.path()).parent_path();
    // That folder is shared with other programs and may already hold an "x", so the test compares
    // before and after and does not demand that it is absent.
    const bool x_before = fs::exists(outside / "x");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        write_file_direct(package, row.bytes);
        // Stays in place if the extractor throws nothing, so an accepted package shows up as a
        // plain message mismatch. An exception of another type is not caught and fails the test.
        std::string message = "(accepted)";
        try {
            extract_runtime_package(package, cache, row.key);
        } catch (const RuntimePackageError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, row.message);
        // Only the case file may be there: not even an empty cache folder may remain after a
        // refusal.
        EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"case.orvarun"});
    }
    EXPECT_EQ(fs::exists(outside / "x"), x_before);
    // The signed manifest itself verifies with its key, so the last two rows fail for their reason.
    write_file_direct(package, changed_manifest([](Json&) {}, true));
    EXPECT_NO_THROW(inspect_runtime_package(package, good_parts().public_key));
}

// Counterpart to the refused counts: a whole real, text with spaces around it and a version as
// text all pass, while 2.5, true and "3.0" do not. The sample has one device, so true would match
// if it were read as 1.
TEST_F(HostileArchive, WholeCountsInEveryFormAnd64BitIntegersPass) {
    const std::string package = dir.file("ok.orvarun");
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"counts as text and whole reals", changed_manifest([](Json& m) {
             m["screen_count"] = 2.0;
             m["device_count"] = " 1 ";
             m["version"] = "1";
         })},
        {"largest unsigned 64-bit integer", with_number_in_payload("18446744073709551615")},
        {"smallest signed 64-bit integer", with_number_in_payload("-9223372036854775808")},
    };
    for (const auto& [label, bytes] : rows) {
        SCOPED_TRACE(label);
        write_file_direct(package, bytes);
        EXPECT_NO_THROW(inspect_runtime_package(package));
    }
}

TEST_F(HostileArchive, TruncatedPackagesAreInvalidAtEveryCut) {
    const std::string good = good_zip();
    const std::string package = dir.file("cut.orvarun");
    // 30 bytes is the fixed part of a ZIP local header and 22 the length of an end record without
    // a comment. The last cuts thus fall before the end record, exactly at its start, and one byte
    // short of its end; without a whole end record the file is not taken for a ZIP.
    for (std::size_t cut : {std::size_t(1), std::size_t(30), good.size() / 3, good.size() / 2, good.size() - 60,
                            good.size() - 22, good.size() - 1}) {
        SCOPED_TRACE(cut);
        write_file_direct(package, good.substr(0, cut));
        try {
            inspect_runtime_package(package);
            // Not fatal, so the loop goes on and reports each cut that was wrongly accepted.
            ADD_FAILURE() << "accepted";
        } catch (const RuntimePackageError& e) {
            EXPECT_EQ(std::string(e.what()), "Paquete Runtime inválido: no es un archivo ZIP");
        }
    }
}

TEST_F(HostileArchive, AFileOver128MiBIsRefusedBeforeReading) {
    const std::string package = dir.file("huge.orvarun");
    const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // One byte over the limit is the smallest size to refuse. The file reads as zeros and is no
    // ZIP either, so getting the size message shows that the size is checked first.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(MAX_ARCHIVE_BYTES + 1)), 0);  // sparse: no disk used
    ::close(fd);
    try {
        inspect_runtime_package(package);
        FAIL() << "accepted";
    } catch (const RuntimePackageError& e) {
        EXPECT_STREQ(e.what(), "Paquete .orvarun excede 128 MiB.");
    }
}

TEST_F(HostileArchive, ALyingEntryStopsAtItsDeclaredSizePlusOne) {
    const std::string bomb(64 * MiB, '\0');  // deflates to about 64 KiB
    RawEntry lying = deflated("project.ruzi", bomb);
    // The compressed size stays at its real value, so the declared ratio is far below 200 and only
    // the inflation step can find the lie.
    lying.size = 4096;  // ratio 4096 / 64 KiB passes the directory check
    const RawEntry manifest = manifest_entry();
    const std::string archive = write_raw_zip({manifest, lying});
    ArchiveReadStats stats;
    try {
        read_package_archive(archive, &stats);
        FAIL() << "accepted";
    } catch (const RuntimePackageError& e) {
        EXPECT_STREQ(e.what(), "Entrada ZIP dañada: project.ruzi");
    }
    // The manifest is inflated in full and the lying entry for 4097 bytes. The one byte past 4096
    // proves that the data goes on, so the reader can stop there without producing the other 64
    // MiB.
    EXPECT_EQ(stats.bytes_inflated, manifest.size + 4096 + 1);
}

}  // namespace
}  // namespace orva
