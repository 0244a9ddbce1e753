// Package signatures and the integrity configuration: strict Base64, Ed25519 sign/verify
// over the canonical claim (keys generated here, none stored), the verification errors,
// and the configuration loader with its file and environment overrides.
#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/base/digest.h"
#include "stage7/package_integrity.h"
#include "stage7/runtime_package.h"
#include "tests/support/json_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

using test::J;

TEST(PackageIntegrity, Base64RoundTripsAndRefusesAnythingLoose) {
    // Lengths 0 to 4 go through every padding case: one byte ends in "==", two in "=", three in
    // none. The last string needs its explicit length, because a plain literal would stop at the
    // leading zero byte.
    for (const std::string& bytes : {std::string(), std::string("A"), std::string("AB"), std::string("ABC"),
                                    std::string("\x00\xff\xfe\x80", 4)}) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(unb64(b64(bytes)), bytes);
    }
    EXPECT_EQ(b64("AB"), "QUI=");
    // The groups are 62, 63 and 60, which pins the standard alphabet with "+" and "/"; the URL
    // form of the same bytes, "-_8=", is refused below.
    EXPECT_EQ(b64("\xfb\xff"), "+/8=");
    // Covers missing, surplus and misplaced padding, blanks and line breaks in any position, the
    // URL alphabet, and two complete texts joined together. "QUJD\n" would be valid without its
    // final line break.
    for (const char* bad : {"QUI", "QUI==", "Q===", "====", "QU=I", "QUI =", "QU\nI=", " QUI=", "-_8=",
                            "QUI=QUI=", "QUJD\n"}) {
        SCOPED_TRACE(bad);
        // FAIL() returns from the test instead of throwing, so the catch below cannot swallow it.
        // An exception of an unrelated type is not caught here and fails the test too.
        try {
            unb64(bad);
            FAIL() << "accepted";
        } catch (const PackageIntegrityError& e) {
            EXPECT_STREQ(e.what(), "Base64 inválido.");
        }
    }
}

TEST(PackageIntegrity, SignsAndVerifiesTheCanonicalRecord) {
    const std::string private_key = generate_device_private_key();
    // Keys and signatures are raw bytes at this level, 32 and 64 long; Base64 comes in only with
    // verify_package_signature.
    ASSERT_EQ(private_key.size(), 32u);
    const std::string public_key = public_key_from_private(private_key);
    ASSERT_EQ(public_key.size(), 32u);
    const Json record = J(R"({"b": 1, "a": "é"})");
    const std::string signature = sign(private_key, record);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(verify(public_key, J(R"({"a": "é", "b": 1})"), signature));  // key order is not signed
    EXPECT_FALSE(verify(public_key, J(R"({"a": "é", "b": 2})"), signature));
    EXPECT_FALSE(verify(public_key_from_private(generate_device_private_key()), record, signature));
    // A key or signature one byte short gives false, not an exception, so callers of verify need
    // no length check of their own.
    EXPECT_FALSE(verify(public_key.substr(1), record, signature));
    EXPECT_FALSE(verify(public_key, record, signature.substr(1)));
    // This form takes the key and signature as Base64 text and reports a failure by throwing,
    // where verify returns false.
    EXPECT_TRUE(verify_package_signature(b64(public_key), record, b64(signature)));
    // 32 bytes fill 11 groups of three, the last one padded, and 11 times 4 characters is 44.
    EXPECT_EQ(b64(public_key).size(), 44u);
}

TEST(PackageIntegrity, EveryVerificationFailureHasOneMessage) {
    const std::string private_key = generate_device_private_key();
    const std::string public_key = public_key_from_private(private_key);
    const Json claim = J(R"({"protocol": "ORVA-RUNTIME-PACKAGE-SIGNATURE-V1", "tag_count": 3})");
    const std::string signature = b64(sign(private_key, claim));
    const std::string key = b64(public_key);
    // Each row spoils the key or the signature and leaves the other intact, so the refusal can
    // have only one cause. Dropping the first of 88 signature characters leaves 87, which is no
    // multiple of four.
    const struct {
        const char* label;
        std::string key;
        std::string signature;
    } rows[] = {
        {"line break in key", key.substr(0, 20) + "\n" + key.substr(20), signature},
        {"31-byte key", b64(public_key.substr(0, 31)), signature},
        {"33-byte key", b64(public_key + "x"), signature},
        {"other key", b64(public_key_from_private(generate_device_private_key())), signature},
        {"bad signature Base64", key, signature.substr(1)},
        {"empty signature", key, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        try {
            verify_package_signature(row.key, claim, row.signature);
            FAIL() << "verified";
        } catch (const PackageIntegrityError& e) {
            // Bad Base64, a wrong length and a wrong key share this text; the message of unb64
            // must not come through.
            EXPECT_STREQ(e.what(), "Firma de paquete .orvarun inválida.");
        }
    }
}

TEST(PackageIntegrity, SigningClaimHasItsThirteenFieldsInCanonicalOrder) {
    // The input differs from the claim on purpose: project_version is text and becomes the number
    // 21, screen_count is null and device_count absent, and both become 0. The notes are left out,
    // and the manifest's own protocol text gives way to the fixed one.
    const Json manifest = J(R"({"package_id": "id", "created_at": "t", "publisher": "p", "runtime_min_version": "7",
        "studio_version": "7", "package_version": "1.0.0", "project_name": "N", "project_version": "21",
        "project_sha256": "ab", "tag_count": 2, "screen_count": null, "notes": "not covered",
        "package_signature_protocol": "OTHER"})");
    // Signer and verifier must arrive at identical bytes, so the text is compared exactly: keys
    // sorted, no blanks between tokens. A change in any field's type or name would invalidate
    // signatures already issued.
    EXPECT_EQ(canonical_json_bytes(package_signing_claim(manifest)),
              R"({"created_at":"t","device_count":0,"package_id":"id","package_version":"1.0.0",)"
              R"("project_name":"N","project_sha256":"ab","project_version":21,)"
              R"("protocol":"ORVA-RUNTIME-PACKAGE-SIGNATURE-V1","publisher":"p","runtime_min_version":"7",)"
              R"("screen_count":0,"studio_version":"7","tag_count":2})");
}

TEST(PackageIntegrity, DigestsAreLowerCaseHex) {
    // Published SHA-256 values for "abc" and for empty input, so both helpers are checked against
    // the standard and not against each other.
    EXPECT_EQ(sha256_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

class PackageIntegrityFile : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv env;
    // A new fixture object is made for each test, so each one gets a fresh key.
    std::string key = b64(public_key_from_private(generate_device_private_key()));
    void SetUp() override {
        // Cleared before each test; a value set on the machine would otherwise override what the
        // test writes to its file.
        env.set("ORVA_PACKAGE_INTEGRITY_CONFIG", std::nullopt);
        env.set("ORVA_PACKAGE_PUBLIC_KEY_B64", std::nullopt);
    }
};

TEST_F(PackageIntegrityFile, LoadsTheFileAndNeverRequiresSignatures) {
    const std::string path = dir.file("package_integrity.json");
    write_file_direct(path, R"({"public_key_b64": "  )" + key +
                                R"(  ", "verify_signature_when_present": false, "require_signed_packages": true,
                                "offline_use": true})");
    // The blanks around the key are trimmed and the false for verify_signature_when_present is
    // honoured, its default being true. The true for require_signed_packages is not taken over: a
    // caller asks for mandatory signatures through the last argument of inspect_runtime_package.
    const PackageIntegrityConfig config = load_package_integrity_config(path);
    EXPECT_EQ(config.public_key_b64, key);
    EXPECT_FALSE(config.verify_signature_when_present);
    EXPECT_FALSE(config.require_signed_packages);
}

TEST_F(PackageIntegrityFile, BadOrMissingFilesGiveDefaults) {
    const struct {
        const char* label;
        const char* text;  // nullptr: no file
    } rows[] = {{"missing", nullptr}, {"not JSON", "{public_key_b64"}, {"a list", "[1, 2]"},
                {"null key", R"({"public_key_b64": null})"}, {"not UTF-8", "{\"public_key_b64\": \"\xff\"}"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string path = dir.file(std::string(row.label) + ".json");
        // With no text nothing is written, and the path names a file that does not exist.
        if (row.text) write_file_direct(path, row.text);
        const PackageIntegrityConfig config = load_package_integrity_config(path);
        EXPECT_EQ(config.public_key_b64, "");
        EXPECT_TRUE(config.verify_signature_when_present);
        EXPECT_FALSE(config.require_signed_packages);
    }
}

TEST_F(PackageIntegrityFile, EnvironmentRedirectsTheFileAndOverridesTheKey) {
    const std::string path = dir.file("other.json");
    write_file_direct(path, R"({"public_key_b64": "FILEKEY"})");
    env.set("ORVA_PACKAGE_INTEGRITY_CONFIG", "  " + path + " ");
    EXPECT_EQ(default_config_path(), path);
    EXPECT_EQ(load_package_integrity_config().public_key_b64, "FILEKEY");
    // The key from the environment is trimmed like the one from the file, and wins over it.
    env.set("ORVA_PACKAGE_PUBLIC_KEY_B64", " " + key + "\n");
    EXPECT_EQ(load_package_integrity_config().public_key_b64, key);
    env.set("ORVA_PACKAGE_PUBLIC_KEY_B64", "   ");  // blanks only clear the key
    EXPECT_EQ(load_package_integrity_config().public_key_b64, "");
    env.set("ORVA_PACKAGE_PUBLIC_KEY_B64", "");     // empty leaves the file's key
    EXPECT_EQ(load_package_integrity_config().public_key_b64, "FILEKEY");
    // A path of blanks alone counts as not set, unlike a key of blanks. Only the tail of the
    // default path is checked, as what precedes it is not fixed by this test.
    env.set("ORVA_PACKAGE_INTEGRITY_CONFIG", "  ");
    EXPECT_NE(default_config_path().find("assets/integrity/package_integrity.json"), std::string::npos);
}

}  // namespace
}  // namespace orva
