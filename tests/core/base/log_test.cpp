// Component logs: the line format, level filtering, level names, multi-line messages,
// rotation (before a write that would pass the limit, existing size counted, .1 newest to
// .8 oldest after nine rotations), concurrent writers, the logger registry and the
// redaction of secret parameters.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

// Reads the whole file back and splits it at line feeds. A file that cannot be read gives an empty
// vector, so a missing log shows up as a size mismatch. The final line feed adds no empty last
// element.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(read_file_bytes(path).value_or(""));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Used with regex_match, so the whole line has to fit the pattern, not just a part of it.
const std::regex kLine(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \| [A-Z]+ \| ORVA\.[A-Za-z]+ \| .*)");

// The order of the members matters: path is built from dir, and logger is destroyed first, giving
// up its hold on the sink before dir goes.
struct ComponentLogger : ::testing::Test {
    test::TempDir dir;
    std::string path = dir.file("test.log");
    Logger logger{"ORVA.Tester"};
    void SetUp() override { logger.set_sink(std::make_shared<RotatingFileSink>(path)); }
};

TEST_F(ComponentLogger, LineHasStampLevelNameAndMessage) {
    logger.info("Proyecto cargado: línea ñ");
    const auto lines = lines_of(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], kLine)) << lines[0];
    // The stamp takes 23 characters: 10 for the date, 1 space, 8 for the time, then a comma and 3
    // digits of milliseconds. The rest is fixed text and can be compared exactly.
    EXPECT_EQ(lines[0].substr(23), " | INFO | ORVA.Tester | Proyecto cargado: línea ñ");
}

TEST_F(ComponentLogger, LevelFilterDropsLowerRecords) {
    // No level has been set yet, so this checks the default threshold, which lies above Debug but
    // still lets Info through, as the previous test shows.
    logger.debug("hidden by default");
    logger.set_level(LogLevel::Warning);
    logger.info("dropped");
    logger.warning("w");
    logger.error("e");
    logger.critical("c");
    logger.set_level(LogLevel::Debug);
    logger.debug("d");
    std::vector<std::string> tails;
    // 26 is the 23-character stamp plus the " | " after it, so each tail starts at the level name.
    for (const auto& line : lines_of(path)) tails.push_back(line.substr(26));
    EXPECT_EQ(tails, (std::vector<std::string>{"WARNING | ORVA.Tester | w", "ERROR | ORVA.Tester | e",
                                               "CRITICAL | ORVA.Tester | c", "DEBUG | ORVA.Tester | d"}));
}

// The prefix is written once per record, not once per line, so continuation lines reach the file
// bare.
TEST_F(ComponentLogger, MultiLineMessageIsWrittenAsGiven) {
    logger.error("fallo\nTraceback line 1\nline 2");
    const auto lines = lines_of(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], kLine));
    EXPECT_EQ(lines[1], "Traceback line 1");
    EXPECT_EQ(lines[2], "line 2");
}

TEST(LogLevels, NamesParseInAnyCaseAndUnknownRaises) {
    EXPECT_EQ(parse_log_level("warning"), LogLevel::Warning);
    EXPECT_EQ(parse_log_level("CRITICAL"), LogLevel::Critical);
    EXPECT_EQ(parse_log_level("Debug"), LogLevel::Debug);
    EXPECT_STREQ(log_level_name(LogLevel::Error), "ERROR");
    EXPECT_THROW(parse_log_level("verbose"), ValueError);
    EXPECT_THROW(parse_log_level(""), ValueError);
}

TEST(RotatingFileSink, NineRotationsKeepEightBackupsNewestFirst) {
    test::TempDir dir;
    const std::string path = dir.file("r.log");
    RotatingFileSink sink(path, 100, 8);
    // 40 characters + line feed: two lines fit in 100 bytes, the third rotates.
    auto text = [](int i) { return "line " + std::to_string(100 + i) + std::string(32, '.'); };
    for (int i = 1; i <= 20; ++i) sink.write_line(text(i));
    EXPECT_EQ(lines_of(path), (std::vector<std::string>{text(19), text(20)}));
    for (int backup = 1; backup <= 8; ++backup) {
        SCOPED_TRACE(backup);
        const int first = 19 - 2 * backup;
        EXPECT_EQ(lines_of(path + "." + std::to_string(backup)),
                  (std::vector<std::string>{text(first), text(first + 1)}));
    }
    EXPECT_FALSE(fs::exists(path + ".9"));
}

TEST(RotatingFileSink, RotatesOnlyWhenTheLimitWouldBePassed) {
    test::TempDir dir;
    const std::string path = dir.file("r.log");
    RotatingFileSink sink(path, 20, 8);
    sink.write_line("123456789");
    sink.write_line("abcdefghi");  // exactly 20 bytes: no rotation yet
    EXPECT_FALSE(fs::exists(path + ".1"));
    // Two more bytes with the line feed would make 22, over the limit of 20, so the full file
    // moves to .1 first.
    sink.write_line("x");
    EXPECT_EQ(lines_of(path + ".1"), (std::vector<std::string>{"123456789", "abcdefghi"}));
    EXPECT_EQ(lines_of(path), std::vector<std::string>{"x"});
}

TEST(RotatingFileSink, OversizedLineIntoEmptyFileIsWrittenWithoutRotation) {
    test::TempDir dir;
    const std::string path = dir.file("r.log");
    RotatingFileSink sink(path, 10, 8);
    sink.write_line(std::string(30, 'z'));
    EXPECT_FALSE(fs::exists(path + ".1"));
    sink.write_line("next");
    EXPECT_EQ(lines_of(path + ".1"), std::vector<std::string>{std::string(30, 'z')});
    // Rotating the empty file before the oversized line would have made an empty backup, which
    // this second rotation would have pushed to .2.
    EXPECT_FALSE(fs::exists(path + ".2"));
}

TEST(RotatingFileSink, ExistingContentCountsTowardsTheLimit) {
    test::TempDir dir;
    const std::string path = dir.file("r.log");
    write_file_direct(path, std::string(89, 'o') + "\n");
    RotatingFileSink sink(path, 100, 8);
    // The file already holds 90 bytes and this line needs 24, so 114 would pass 100. Counting from
    // zero at opening would append it without rotating.
    sink.write_line("appended after rotation");
    EXPECT_EQ(lines_of(path + ".1"), std::vector<std::string>{std::string(89, 'o')});
    EXPECT_EQ(lines_of(path), std::vector<std::string>{"appended after rotation"});
}

TEST(RotatingFileSink, UnopenableFileRaises) {
    test::TempDir dir;
    write_file_direct(dir.file("plain"), "x");
    // A regular file stands where the parent directory should be. The error has to come from the
    // constructor, not from the first write.
    EXPECT_THROW(RotatingFileSink(dir.file("plain/r.log")), IoError);
}

TEST(RotatingFileSink, ConcurrentWritersNeverInterleaveLines) {
    test::TempDir dir;
    const std::string path = dir.file("r.log");
    Logger logger("ORVA.Threads");
    // The 1000 records take roughly 68 bytes each, far below this 1 MiB limit, so no rotation
    // moves lines out of the file that is read back.
    logger.set_sink(std::make_shared<RotatingFileSink>(path, 1 << 20, 2));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&logger, t] {
            // The index t is captured by value because the loop changes it while threads run;
            // logger is shared by reference and outlives them through the joins below.
            for (int i = 0; i < 250; ++i) logger.info("thread " + std::to_string(t) + " record " + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();
    const auto lines = lines_of(path);
    ASSERT_EQ(lines.size(), 1000u);
    // Together with the count of 1000 this catches torn writes: two records run together and
    // followed by a blank line would keep the count but fail the pattern.
    const std::regex shape(R"(.* \| INFO \| ORVA\.Threads \| thread [0-3] record \d+)");
    for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

TEST(NamedLogger, OneImmortalLoggerPerName) {
    Logger& a = named_logger("RegistryProbe");
    // Addresses are compared, because callers share one object per name. A sink attached to this
    // name elsewhere in the same process would break the has_sink check below.
    EXPECT_EQ(&a, &named_logger("RegistryProbe"));
    EXPECT_NE(&a, &named_logger("RegistryProbeOther"));
    EXPECT_EQ(a.name(), "ORVA.RegistryProbe");
    EXPECT_FALSE(a.has_sink());
    a.info("no file yet: dropped without error");
}

TEST(RedactParams, SecretKeysAtAnyDepthAreMasked) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // A key matches in any letter case and also as part of a longer name, and its whole value is
    // replaced, be it a number or an object. The word "password" as an array element stays, since
    // keys decide and not values.
    const Case cases[] = {
        {R"({"host":"10.0.0.1","password":"p4ss"})", R"({"host":"10.0.0.1","password":"***"})"},
        {R"({"Password":"x","userPASSWD":"y","client_secret":"z"})",
         R"({"Password":"***","userPASSWD":"***","client_secret":"***"})"},
        {R"({"service_token":"t","API_KEY":"k","apikey":1,"credentials":{"user":"u"}})",
         R"({"service_token":"***","API_KEY":"***","apikey":"***","credentials":"***"})"},
        {R"({"opc":{"security":{"private_key":"pem","cert":"c"}},"list":[{"token":"a"},3]})",
         R"({"opc":{"security":{"private_key":"***","cert":"c"}},"list":[{"token":"***"},3]})"},
        {R"({"username":"operator","port":502,"rack":0})", R"({"username":"operator","port":502,"rack":0})"},
        {R"([1,"password"])", R"([1,"password"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Json input = parse_json(c.input);
        // This copy shows that redaction returns a new value and leaves the caller's parameters
        // unchanged.
        const Json before = input;
        EXPECT_EQ(redact_params(input), parse_json(c.expected));
        EXPECT_EQ(input, before);
    }
}

TEST(Log, RedactText) {
    struct Case {
        const char* text;
        std::vector<std::string> secrets;
        const char* expected;
    };
    // Secrets match as whole words: "abc" is masked alone but not inside "xabcx", and "tok_1" must
    // not turn "tok_12" into "***2". User details in URLs are removed even with no secrets listed,
    // with or without a password part, while 'u'@'h' stays because it is not in a URL.
    const Case cases[] = {
        {"HTTP 401: clave s3cr3t-key rechazada", {"s3cr3t-key"}, "HTTP 401: clave *** rechazada"},
        {"a=tok_1 b=tok_12", {"tok_1", "tok_12"}, "a=*** b=***"},
        {"Access denied for 'u'@'h' (using password: YES)", {""}, "Access denied for 'u'@'h' (using password: YES)"},
        {"Error transferring https://ana:pw@host:8443/x - ok", {}, "Error transferring https://host:8443/x - ok"},
        {"http://user@h/ and ftp://a:b@c", {}, "http://h/ and ftp://c"},
        {"ab abc xabcx", {"abc"}, "ab *** xabcx"},
        {"clave: Ñandú!", {"Ñandú"}, "clave: ***!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redact_text(c.text, c.secrets), c.expected);
    }
}

}  // namespace
}  // namespace orva
