// S7-200 memory scanner against the Snap7 server on loopback:
//  - prepare: one-byte test read, one reconnect after the link is closed, area refusals;
//  - probe: whole chunks then a bisection in the first failing one (V of 1000 bytes ends
//    at 1000), chunk and range clamping, a progress callback that stops it;
//  - scan: a toggling bit and the words over it become CAMBIA candidates, visibility
//    switches, the candidate cap, sample and interval clamping, analog areas (no bits,
//    read only, REAL plausibility), odd lengths, clamping at the area end, the texts of
//    bad ranges and areas, chunk sizes below 1;
//  - request_abort from another thread ends a scan in its pause between samples.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "comm/drivers/s7_driver.h"
#include "core/base/errors.h"
#include "tests/comm/drivers/s7_test_peer.h"

namespace orva {
namespace {

using test::S7TestServer;
using test::S7WireProxy;

// S7 area code for data blocks. V memory is read as data block 1, so V scans show up on the server
// under this code.
constexpr int kAreaDB = 0x84;

// Records the pauses the driver asks for, in seconds and in call order, without sleeping. Scans
// with long intervals finish at once and the tests can compare the exact pauses. A test that needs
// a real wait must use SiemensS7Driver itself, as the abort test at the end does.
class TestS7Driver : public SiemensS7Driver {
public:
    using SiemensS7Driver::SiemensS7Driver;
    std::vector<double> pauses;

protected:
    void pause(double seconds) override { pauses.push_back(seconds); }
};

// Returns the message of an InvalidValueError unchanged. A different std::exception gets the
// prefix "other: ", so a right text thrown as the wrong type still fails the comparison.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const InvalidValueError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "no error";
}

// Looks at direct children and not deeper. The pointer goes into node.children, so the node must
// stay alive and unchanged while it is used; nullptr means that no child has that path.
const BrowseItem* child(const BrowseItem& node, const std::string& path) {
    for (const BrowseItem& c : node.children) {
        if (c.path == path) return &c;
    }
    return nullptr;
}

class S7Scan : public ::testing::Test {
protected:
    // Takes pairs of block number and length in bytes; {1, 1000} makes V memory 1000 bytes long.
    // The server comes first because the driver is configured from its device(). Clearing the
    // reads after connect() leaves the tests to count their own requests alone.
    void start(std::vector<std::pair<int, int>> blocks = {{1, 4096}}) {
        server_ = std::make_unique<S7TestServer>(0, blocks);
        driver_ = std::make_unique<TestS7Driver>(server_->device());
        ASSERT_TRUE(driver_->connect());
        server_->clear_reads();
    }
    void TearDown() override {
        // The driver is still null if a test ends before start() has created it.
        if (driver_) driver_->disconnect();
    }
    // The data block requests among those the server recorded, in the same order.
    std::vector<S7TestServer::Request> db_reads() const {
        std::vector<S7TestServer::Request> out;
        for (const auto& r : server_->reads())
            if (r.area == kAreaDB) out.push_back(r);
        return out;
    }

    std::unique_ptr<S7TestServer> server_;
    // Declared after the server so that it is destroyed first, while its peer still exists.
    std::unique_ptr<TestS7Driver> driver_;
};

TEST_F(S7Scan, PrepareReadsOneByteAndRefusesUnknownAreas) {
    start();
    // The area name may be in lower case: "v" is read from data block 1, and the refusal of "x"
    // below quotes it as "X".
    const Json ok = driver_->prepare_scan_connection("v", 12);
    EXPECT_EQ(compact_json(ok), R"({"ok":true,"profile":"RACK_SLOT","address":12})");
    const auto reads = db_reads();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].db, 1);
    EXPECT_EQ(reads[0].start, 12);
    EXPECT_EQ(reads[0].size, 1);
    EXPECT_EQ(error_of([&] { driver_->prepare_scan_connection("x", 0); }), "Área de escaneo no soportada: X.");
    // A read the CPU refuses is no lost link: it passes on without a reconnect.
    EXPECT_NE(error_of([&] { driver_->prepare_scan_connection("V", 5000); }), "no error");
    // Neither the unknown area nor the byte beyond the block's end caused a reconnect.
    EXPECT_EQ(driver_->scan_reconnects(), 0);
}

TEST(S7ScanRecovery, PrepareReconnectsOnceAfterTheLinkCloses) {
    S7TestServer server;
    S7WireProxy proxy(server.port());
    DeviceConfig device = server.device();
    // The driver talks to the proxy instead of the server, so the test can cut the link while the
    // server keeps running.
    device.params["port"] = proxy.port();
    TestS7Driver driver(device);
    ASSERT_TRUE(driver.connect());
    proxy.drop_links();
    // Gives the closing time to reach the driver's side, so that the test read meets a dead link.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Json ok = driver.prepare_scan_connection("M", 3);
    // The "recovered" key marks the reconnect; it is absent when the first read succeeds, as in
    // the fixture's prepare test.
    EXPECT_EQ(compact_json(ok), R"({"ok":true,"profile":"RACK_SLOT","address":3,"recovered":true})");
    EXPECT_EQ(driver.scan_reconnects(), 1);
    driver.disconnect();
}

TEST_F(S7Scan, ProbeFindsTheEndInsideTheFailingChunk) {
    // With chunks of 32 bytes, 31 of them fit and end at 992. The next would end at 1024 and
    // fails, so the search halves: 16 bytes at 992 end at 1008 and fail, 8 bytes end exactly at
    // 1000 and succeed.
    start({{1, 1000}});
    S7ProbeOptions o;
    o.chunk_bytes = 32;
    EXPECT_EQ(driver_->probe_memory_limit(o), 1000);
    bool chunk_before = false, bisected = false;
    for (const auto& r : db_reads()) {
        // Refused requests do not appear in the list: the failing chunk at 992 would otherwise
        // break this bound.
        EXPECT_LE(r.start + r.size, 1000);
        chunk_before = chunk_before || (r.start == 960 && r.size == 32);
        bisected = bisected || (r.start == 992 && r.size == 8);
    }
    EXPECT_TRUE(chunk_before);
    EXPECT_TRUE(bisected);
}

TEST_F(S7Scan, ProbeClampsChunkAndRange) {
    start();
    // In the second case the end lies below the start and is raised to start + 1, so one byte is
    // read and the answer is 501. In the last case the block's real end at 4096 decides, not
    // max_end.
    struct Case {
        std::int64_t start, max_end, chunk;
        std::int64_t want;
        int read_size;  // every read has this size
    } cases[] = {
        {0, 64, 4, 64, 16},          // chunk held at 16
        {500, 100, 32, 501, 1},      // one byte at 500
        {-20, 16, 16, 16, 16},       // start held at 0
        {4000, 100000, 1024, 4096, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        server_->clear_reads();
        S7ProbeOptions o;
        o.start = c.start;
        o.max_end = c.max_end;
        o.chunk_bytes = c.chunk;
        EXPECT_EQ(driver_->probe_memory_limit(o), c.want);
        for (const auto& r : db_reads()) {
            // Zero means that the read sizes of this case are not checked.
            if (c.read_size) {
                EXPECT_EQ(r.size, c.read_size);
            }
        }
    }
}

TEST_F(S7Scan, ProgressThatRaisesStopsTheProbe) {
    start();
    S7ProbeOptions o;
    o.chunk_bytes = 32;
    o.max_end = 4096;
    std::vector<double> seen;
    // Throws on the first call. The error must leave the probe unchanged; taken for a failed read,
    // it would start the bisection instead.
    o.progress = [&](double f) {
        seen.push_back(f);
        throw Error("Tarea cancelada por el usuario.");
    };
    try {
        driver_->probe_memory_limit(o);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Tarea cancelada por el usuario.");
    }
    // 32 / 4096 is a power of two and so exact in a double, which makes the plain comparison
    // valid. One value and one read show that progress is reported after a chunk and that nothing
    // is read after the throw.
    EXPECT_EQ(seen, std::vector<double>{32.0 / 4096});
    EXPECT_EQ(db_reads().size(), 1u);
}

// Lets the memory change while a scan runs, without a second thread: the server's read hook plays
// the part of the PLC program.
class S7ScanToggle : public S7Scan {
protected:
    void SetUp() override {
        start();
        // "PLC logic": bit 3 of V10 flips whenever a pass over the range begins.
        std::uint8_t* v = server_->db(1);
        // The test for start 0 limits the flip to the first chunk of a pass, so the bit does not
        // change again while the rest is read. A scan that starts at another byte would see no
        // change at all.
        server_->set_on_read([v](const S7TestServer::Request& r) {
            if (r.area == kAreaDB && r.start == 0) v[10] ^= 0x08;
        });
    }
};

TEST_F(S7ScanToggle, ToggledBitAndTheWordsOverItChange) {
    S7ScanOptions o;
    const std::vector<BrowseItem> result = driver_->scan_memory(o);
    ASSERT_EQ(result.size(), 1u);
    const BrowseItem& root = result[0];
    EXPECT_EQ(root.name, "V memory S7-200 · 0..2047");
    EXPECT_EQ(root.path, "S7Scan/V");
    EXPECT_EQ(root.data_type, "OBJECT");
    EXPECT_EQ(compact_json(root.metadata), R"({"samples":4,"interval_ms":250,"heuristic":true})");
    // Four samples need three pauses, since the driver waits between samples and not after the
    // last.
    EXPECT_EQ(driver_->pauses, (std::vector<double>{0.25, 0.25, 0.25}));
    ASSERT_EQ(root.children.size(), 2u);

    const BrowseItem* bits = child(root, "S7Scan/V/Bits");
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->name, "Bits con evidencia");
    ASSERT_EQ(bits->children.size(), 1u);
    const BrowseItem& bit = bits->children[0];
    EXPECT_EQ(bit.name, "V10.3 · CAMBIA");
    EXPECT_EQ(bit.address, "V10.3:BOOL");
    EXPECT_EQ(bit.data_type, "BOOL");
    EXPECT_TRUE(bit.writable);
    EXPECT_EQ(bit.path, "V10.3");
    // The samples show the bit as seen in successive passes, and "current" is the last of them.
    EXPECT_EQ(compact_json(bit.metadata),
              R"({"activity":"CAMBIA","changed":true,"nonzero":true,"samples":[0,1,0,1],"current":1,"score":100})");

    const BrowseItem* numeric = child(root, "S7Scan/V/Numeric");
    ASSERT_NE(numeric, nullptr);
    EXPECT_EQ(numeric->name, "Memorias numéricas / analógicas candidatas");
    // VW8 holds bytes 8 and 9, which stay zero. It is listed as changed because the double word
    // starting there, VD8, reaches to byte 11 and so covers the toggling byte 10.
    ASSERT_EQ(numeric->children.size(), 2u);
    EXPECT_EQ(numeric->children[0].name, "VW8 · CAMBIA");
    const BrowseItem& vw10 = numeric->children[1];
    EXPECT_EQ(vw10.name, "VW10 · CAMBIA");
    EXPECT_EQ(vw10.path, "VW10");
    EXPECT_EQ(vw10.data_type, "OBJECT");
    // Byte 10 is the high byte of VW10, so 0x08 there makes the word 0x0800, or 2048.
    EXPECT_EQ(compact_json(vw10.metadata),
              R"({"activity":"CAMBIA","changed":true,"nonzero":true,"word_int":2048,"word_uint":2048,"hex":"08 00","score":100})");
    // 08 00 00 00 as REAL is about 3.9e-34: no REAL leaf.
    const char* want[][4] = {{"VW10 como INT · 2048", "VW10:INT", "INT", "VW10_INT"},
                             {"VW10 como WORD · 2048", "VW10:WORD", "WORD", "VW10_WORD"},
                             {"VD10 como DINT · 134217728", "VD10:DINT", "DINT", "VD10_DINT"},
                             {"VD10 como DWORD · 134217728", "VD10:DWORD", "DWORD", "VD10_DWORD"}};
    ASSERT_EQ(vw10.children.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i][0]);
        const BrowseItem& leaf = vw10.children[i];
        EXPECT_EQ(leaf.name, want[i][0]);
        EXPECT_EQ(leaf.address, want[i][1]);
        EXPECT_EQ(leaf.data_type, want[i][2]);
        EXPECT_EQ(leaf.path, want[i][3]);
        EXPECT_TRUE(leaf.writable);
        EXPECT_EQ(leaf.metadata["interpretation"], want[i][2]);
        // The first two leaves show the word, 2048. The other two show the double word 0x08000000,
        // or 134217728.
        EXPECT_EQ(leaf.metadata["current"], 0 + (i < 2 ? 2048 : 134217728));
        EXPECT_NO_THROW(parse_s7_address(leaf.address));
    }
}

TEST_F(S7ScanToggle, VisibilitySwitchesAndTheCandidateCap) {
    S7ScanOptions none;
    none.include_changed = false;
    none.include_nonzero = false;
    // The toggling bit and its words count both as changed and as nonzero, so both switches must
    // be off to hide them. The root node is still returned, without groups.
    EXPECT_TRUE(driver_->scan_memory(none)[0].children.empty());

    S7ScanOptions all;
    all.show_all = true;
    all.end = 64;
    // 64 bytes hold 512 bits, far more than the cap. The cap is shared by both groups and the bits
    // are taken first, so no numeric group appears.
    all.max_candidates = 10;
    const BrowseItem root = driver_->scan_memory(all)[0];
    ASSERT_EQ(root.children.size(), 1u);  // bits used up the count
    ASSERT_EQ(root.children[0].children.size(), 10u);
    // Candidates come in address order, not by score: V0.0 leads with score 0 although V10.3
    // toggles in this scan too.
    EXPECT_EQ(root.children[0].children[0].name, "V0.0 · SIN ACTIVIDAD");
    EXPECT_EQ(root.children[0].children[0].metadata["score"], 0);

    S7ScanOptions words;
    words.show_all = true;
    words.include_bits = false;
    words.end = 64;
    // 64 bytes give 32 words at even addresses. With bits switched off, the numeric group is the
    // first child.
    EXPECT_EQ(driver_->scan_memory(words)[0].children[0].children.size(), 32u);
}

TEST_F(S7Scan, SamplesAndIntervalAreHeld) {
    start();
    // Samples are held between 2 and 20 and the interval between 50 and 5000 ms. The last case
    // lies inside both ranges and passes unchanged.
    struct Case {
        std::int64_t samples, interval_ms;
        int want_samples;
        double want_pause;
    } cases[] = {{1, 10, 2, 0.05}, {50, 9000, 20, 5.0}, {3, 100, 3, 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        // The driver is shared by the cases, so pauses of the previous one would be counted again.
        driver_->pauses.clear();
        S7ScanOptions o;
        o.end = 16;
        o.samples = c.samples;
        o.interval_ms = c.interval_ms;
        const BrowseItem root = driver_->scan_memory(o)[0];
        EXPECT_EQ(root.metadata["samples"], c.want_samples);
        EXPECT_EQ(driver_->pauses, std::vector<double>(static_cast<std::size_t>(c.want_samples - 1), c.want_pause));
    }
}

TEST_F(S7Scan, AnalogInputsListReadOnlyWordsAndPlausibleReals) {
    start();
    // Four bytes for each REAL: 41 20 00 00 is 10.0 and 7F 80 00 00 is infinity. The zero bytes
    // between them matter too: AID6 is wholly zero, so AIW6 is not listed without show_all, though
    // zero itself is a plausible REAL.
    const std::uint8_t memory[] = {0x41, 0x20, 0x00, 0x00, 0x7F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    // The server answers analog input reads from its process input image.
    std::copy(std::begin(memory), std::end(memory), server_->pe());
    S7ScanOptions o;
    o.area = "ai";
    o.end = 12;
    const BrowseItem root = driver_->scan_memory(o)[0];
    EXPECT_EQ(root.name, "Entradas analógicas AI · 0..11");
    // Bits are not switched off here; the area itself has no bit group.
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].path, "S7Scan/AI/Numeric");
    std::vector<std::string> reals;
    for (const BrowseItem& word : root.children[0].children) {
        EXPECT_EQ(word.name.rfind("AIW", 0), 0u);
        for (const BrowseItem& leaf : word.children) {
            EXPECT_FALSE(leaf.writable);
            EXPECT_NO_THROW(parse_s7_address(leaf.address));
            if (leaf.data_type == "REAL") {
                reals.push_back(leaf.name);
                EXPECT_EQ(leaf.metadata["real_value"], 10.0);
                EXPECT_EQ(leaf.metadata["real_plausible"], true);
            }
        }
    }
    // Infinity (AID4) and 1.4e-45 (AID8) give no REAL leaf.
    EXPECT_EQ(reals, std::vector<std::string>{"AID0 como REAL · 10"});
}

TEST_F(S7Scan, OddLengthHasNoDoubleWordAtItsEnd) {
    start();
    S7ScanOptions o;
    o.area = "M";
    // Bytes 0 to 4. A double word fits at 0 but not at 2, where it would need byte 5. For the same
    // reason there is no word at 4.
    o.end = 5;
    o.show_all = true;
    o.include_bits = false;
    const BrowseItem root = driver_->scan_memory(o)[0];
    const auto& words = root.children.at(0).children;
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].path, "MW0");
    EXPECT_EQ(words[0].children.size(), 5u);  // INT, WORD, DINT, DWORD, REAL 0
    EXPECT_EQ(words[1].path, "MW2");
    EXPECT_EQ(words[1].children.size(), 2u);  // INT, WORD
}

TEST_F(S7Scan, RangesBeyondTheAreaEnd) {
    start();
    server_->db(1)[4095] = 0x01;
    S7ScanOptions clamped;
    clamped.start = 4000;
    clamped.end = 5000;
    // The end is cut from 5000 to the block's 4096. The name shows the last byte read, one less
    // than the exclusive end.
    EXPECT_EQ(driver_->scan_memory(clamped)[0].name, "V memory S7-200 · 4000..4095");

    S7ScanOptions unreadable;
    // The start itself lies beyond the block, so clamping leaves nothing to scan. The driver
    // reports this with the start byte in the text instead of returning an empty result.
    unreadable.start = 5000;
    unreadable.end = 6000;
    EXPECT_EQ(error_of([&] { driver_->scan_memory(unreadable); }),
              "El PLC respondió a la conexión, pero no permitió leer el área V desde el byte 5000. Revisa el "
              "área/rango o el modo de acceso del adaptador.");

    S7ScanOptions raw = clamped;
    // The range is used as given, so the read past byte 4095 fails and the scan throws instead of
    // shortening it.
    raw.auto_clamp = false;
    EXPECT_THROW(driver_->scan_memory(raw), Error);
}

TEST_F(S7Scan, TextsOfBadRangesAndAreas) {
    start();
    auto scan = [&](std::string area, std::int64_t from, std::int64_t to, bool clamp) {
        S7ScanOptions o;
        o.area = area;
        o.start = from;
        o.end = to;
        o.auto_clamp = clamp;
        driver_->scan_memory(o);
    };
    // The unknown area "x" gives two texts. With clamping on, the probe for the area's end runs
    // first and refuses it ("sondeo"); with clamping off, the scan's own read does ("escaneo").
    struct Case {
        std::function<void()> call;
        const char* want;
    } cases[] = {
        {[&] { scan("V", 10, 10, true); }, "El byte final debe ser mayor que el inicial."},
        {[&] { scan("x", 0, 10, true); }, "Área de sondeo no soportada: X."},
        {[&] { scan("x", 0, 10, false); }, "Área de escaneo no soportada: X."},
        {[&] { driver_->scan_read_range("V", 10, 5); }, "Rango de escaneo inválido."},
        {[&] { driver_->scan_read_range("Q", 0, 5); }, "Área de escaneo no soportada: Q."},
        {[&] {
             S7ProbeOptions p;
             p.area = "db";
             driver_->probe_memory_limit(p);
         },
         "Área de sondeo no soportada: DB."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(error_of(c.call), c.want);
    }
}

TEST_F(S7Scan, ChunkSizesBelowOneStillAdvance) {
    start();
    for (int i = 0; i < 6; ++i) server_->db(1)[i] = static_cast<std::uint8_t>(i + 1);
    // Both sizes are raised to 1. Without that, the offset would stand still or move backwards and
    // the loop would not reach the end.
    for (std::int64_t chunk : {0, -5}) {
        SCOPED_TRACE(chunk);
        std::vector<double> seen;
        const S7Bytes bytes = driver_->scan_read_range("V", 0, 6, chunk, [&](double f) { seen.push_back(f); });
        EXPECT_EQ(bytes, (S7Bytes{1, 2, 3, 4, 5, 6}));
        // One byte per read makes six progress calls for six bytes, and the last one reports the
        // whole range as done.
        ASSERT_EQ(seen.size(), 6u);
        EXPECT_EQ(seen.back(), 1.0);
        S7ScanOptions o;
        o.end = 8;
        o.chunk_bytes = chunk;
        o.samples = 2;
        EXPECT_EQ(driver_->scan_memory(o).size(), 1u);
    }
}

TEST(S7ScanAbort, AbortFromAnotherThreadEndsTheScanPromptly) {
    S7TestServer server;
    // The plain driver, because the recording one returns from its pauses at once and there would
    // be no wait to interrupt.
    SiemensS7Driver driver(server.device());
    ASSERT_TRUE(driver.connect());
    S7ScanOptions o;
    o.end = 64;
    o.samples = 20;
    // Twenty samples mean 19 pauses of 5 seconds, about 95 seconds if nothing stopped the scan.
    // The stopper fires after 100 ms, well inside the first pause.
    o.interval_ms = 5000;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        driver.request_abort();
    });
    const auto began = std::chrono::steady_clock::now();
    // An expectation and not an assertion, so a failure still reaches the join below; destroying a
    // thread that was not joined would end the program.
    EXPECT_THROW(driver.scan_memory(o), ConnectionError);
    const auto took = std::chrono::steady_clock::now() - began;
    stopper.join();
    // Shorter than a single pause, so it holds only if the abort cuts the pause itself and is not
    // just noticed after it.
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_TRUE(driver.abort_requested());
    // The task's thread disconnects; a reconnect is refused from now on.
    driver.disconnect();
    // The abort request outlasts both the scan and the disconnect, so this driver instance cannot
    // connect again.
    EXPECT_THROW(driver.connect(), ConnectionError);
}

}  // namespace
}  // namespace orva
