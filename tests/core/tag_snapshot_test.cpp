// Tag snapshot: what it proves.
//  - an explicit publication reflects the table, rows in table order, per-device positions;
//  - a published snapshot never changes; unchanged rows and the index are shared;
//  - a row copy is refreshed in place only once no snapshot holds it, and then reads
//    exactly as the live row (also after its keys were added, removed or reordered);
//  - after a change the table republishes by itself on the next event-loop turn;
//  - structure edits (add, remove, device_id, reload) rebuild the index;
//  - in-place edits through meta() show after invalidate_snapshot;
//  - a worker thread taking snapshots while the main thread mutates sees consistent,
//    ever newer copies;
//  - through a table of every kind of row edit, published after each one while earlier
//    snapshots are held or let go, each publication reads exactly as the live table
//    (rows, key order, device index) and no held snapshot changes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "core/base/coerce.h"
#include "core/tag_store.h"

namespace orva {
namespace {

// Edits a TagStore in many ways, publishes, and compares the snapshot with the live rows and with
// snapshots taken earlier. Changes reach readers through a publication, made either by calling
// publish_snapshot or by letting the event loop turn, and snapshot() returns the latest one. Rows
// edited through the references that meta() gives need notify_changed, invalidate_snapshot or a
// later change of the row before they are sure to show. The fixture supplies three rows to most
// tests, while the last test builds a four-row store for each run.
class TagSnapshotTest : public ::testing::Test {
protected:
    // The order of the add calls fixes the positions the tests rely on: A is 0, B is 1 and C is 2,
    // with A and C on DEV_1 and B on no device.
    void SetUp() override {
        ASSERT_TRUE(store.add("A", "1", "INT", "MODBUS_TCP", 1, "", "DEV_1"));
        ASSERT_TRUE(store.add("B", "", "INT", "SIM", 2));
        ASSERT_TRUE(store.add("C", "2", "INT", "MODBUS_TCP", 3, "", "DEV_1"));
    }
    // Runs the event loop until the published generation moves past `after`.
    bool wait_for_publication(std::uint64_t after) {
        QElapsedTimer timer;
        timer.start();
        // The two-second limit turns a publication that never comes into a failed check instead of
        // a hang.
        while (store.snapshot()->generation() <= after && timer.elapsed() < 2000)
            QCoreApplication::processEvents();
        // Asks the store again, because the loop can also end on the time limit.
        return store.snapshot()->generation() > after;
    }
    TagStore store;
};

TEST_F(TagSnapshotTest, PublicationReflectsTheTableWithDeviceIndex) {
    const TagSnapshotPtr snap = store.publish_snapshot();
    EXPECT_EQ(store.snapshot(), snap);
    ASSERT_EQ(snap->size(), 3u);
    EXPECT_EQ(snap->name_at(0), "A");
    EXPECT_EQ(snap->name_at(2), "C");
    EXPECT_EQ(snap->row_at(1)["value"], 2);
    ASSERT_NE(snap->find("C"), nullptr);
    EXPECT_EQ((*snap->find("C"))["address"], "2");
    EXPECT_EQ(snap->find("Z"), nullptr);
    // Positions are row numbers in table order, so DEV_1 gives 0 and 2 and skips B. An unknown
    // device gives an empty list.
    EXPECT_EQ(snap->device_positions("DEV_1"), (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(snap->device_positions("DEV_9").empty());
    // Nothing changed: the same snapshot comes back.
    EXPECT_EQ(store.publish_snapshot(), snap);
}

// Only A changes, so only its row gets a new copy: the first snapshot still reads 1 and the second
// 10. B's row pointer and the index are the same in both, since no name, order or device changed.
TEST_F(TagSnapshotTest, PublishedSnapshotIsImmutableAndSharesUnchangedRows) {
    const TagSnapshotPtr first = store.publish_snapshot();
    store.apply_driver_update("A", 10);
    const TagSnapshotPtr second = store.publish_snapshot();
    ASSERT_NE(first, second);
    EXPECT_GT(second->generation(), first->generation());
    EXPECT_EQ(first->row_at(0)["value"], 1);
    EXPECT_EQ(second->row_at(0)["value"], 10);
    EXPECT_EQ(second->row_at(0)["quality"], "GOOD");
    EXPECT_NE(first->row_ptr_at(0), second->row_ptr_at(0));
    EXPECT_EQ(first->row_ptr_at(1), second->row_ptr_at(1));
    EXPECT_EQ(first->index(), second->index());
}

TEST_F(TagSnapshotTest, HeldSnapshotsKeepTheirRowsAndRefreshedCopiesMatchTheRow) {
    TagSnapshotPtr held = store.publish_snapshot();
    // Kept as text so that a later change to the held row, even in its key order, shows as a
    // difference.
    const std::string held_text = write_json(held->row_at(0));
    std::vector<const Json*> seen;
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE(round);
        store.apply_driver_update("A", round * 10, "GOOD", "2026-01-01T00:00:0" + std::to_string(round) + "+00:00");
        if (round == 3) store.meta("A")["extra"] = "a key the copies lack";
        if (round == 4) store.meta("A").erase("error");
        // Erasing and inserting again leaves the content equal but puts the key last, so a refresh
        // that only overwrote values would keep the wrong order.
        if (round == 5) {
            Json& row = store.meta("A");
            const Json value = row["value"];
            row.erase("value");
            row["value"] = value;  // now the last key
        }
        // Announces the edits that rounds 3 to 5 make through meta(); round 6 calls it with no
        // such edit.
        if (round >= 3) store.notify_changed("A");
        const TagSnapshotPtr snap = store.publish_snapshot();
        EXPECT_TRUE(json_identical(snap->row_at(0), store.meta("A")));
        EXPECT_EQ(write_json(snap->row_at(0)), write_json(store.meta("A")));
        EXPECT_EQ(write_json(held->row_at(0)), held_text);  // never refreshed while held
        EXPECT_NE(&snap->row_at(0), &held->row_at(0));
        // Only the addresses are kept and compared. The snapshots behind them may be gone by then,
        // so these pointers must not be followed.
        seen.push_back(&snap->row_at(0));
    }
    EXPECT_LT(std::set<const Json*>(seen.begin(), seen.end()).size(), seen.size());  // copies were reused
    // Once the first snapshot is gone, its copy may be reused too.
    held.reset();
    // With the first snapshot released, later refreshes may write into its copy. These rounds also
    // change the quality and the error text, so a reused copy must take over more than the value.
    for (int round = 7; round <= 9; ++round) {
        store.apply_driver_update("A", round, "BAD", "", "fallo de lectura");
        EXPECT_TRUE(json_identical(store.publish_snapshot()->row_at(0), store.meta("A")));
    }
}

// If the first generation is n, both sets leave it at n, and the loop then moves it to n + 1 with
// B at 8. The value 7 is never published.
TEST_F(TagSnapshotTest, RepublishesByItselfOnTheNextEventLoopTurn) {
    const std::uint64_t before = store.publish_snapshot()->generation();
    store.set("B", 7);
    store.set("B", 8);
    EXPECT_EQ(store.snapshot()->generation(), before);  // not before the loop turns
    ASSERT_TRUE(wait_for_publication(before));
    const TagSnapshotPtr snap = store.snapshot();
    EXPECT_EQ(snap->generation(), before + 1);  // two changes, one publication
    EXPECT_EQ((*snap->find("B"))["value"], 8);
}

TEST_F(TagSnapshotTest, StructureEditsRebuildTheIndex) {
    const TagSnapshotPtr first = store.publish_snapshot();
    // After these edits the table is B, C, D. B has joined DEV_1, so that device has positions 0
    // and 1, and D on DEV_2 is at 2.
    store.update_meta("B", "device_id", "DEV_1");
    store.remove("A");
    ASSERT_TRUE(store.add("D", "3", "INT", "MODBUS_TCP", 4, "", "DEV_2"));
    const TagSnapshotPtr second = store.publish_snapshot();
    EXPECT_NE(first->index(), second->index());
    ASSERT_EQ(second->size(), 3u);
    EXPECT_EQ(second->find("A"), nullptr);
    EXPECT_EQ(second->device_positions("DEV_1"), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(second->name_at(0), "B");
    EXPECT_EQ(second->device_positions("DEV_2"), std::vector<std::size_t>{2});
    EXPECT_EQ(first->size(), 3u);

    // Loading replaces the whole table: only Z is left, at position 0.
    store.load_dict(Json{{"Z", {{"device_id", "DEV_3"}, {"value", 1}}}});
    const TagSnapshotPtr third = store.publish_snapshot();
    ASSERT_EQ(third->size(), 1u);
    EXPECT_EQ(third->device_positions("DEV_3"), std::vector<std::size_t>{0});
}

TEST_F(TagSnapshotTest, InPlaceEditsShowAfterInvalidation) {
    store.publish_snapshot();
    store.meta("B")["kepware_channel"] = "Canal1";
    store.meta("C")["device_id"] = "DEV_2";
    // Needed because the two writes above went straight into the rows. C's new device also has to
    // reach the index, not just its row.
    store.invalidate_snapshot();
    const TagSnapshotPtr snap = store.publish_snapshot();
    EXPECT_EQ((*snap->find("B"))["kepware_channel"], "Canal1");
    EXPECT_EQ(snap->device_positions("DEV_2"), std::vector<std::size_t>{2});
}

// notify_changed after an in-place edit of device_id moves the row in the device index too.
TEST_F(TagSnapshotTest, DeviceEditedInPlaceAndNotifiedMovesInTheIndex) {
    store.publish_snapshot();
    store.meta("C")["device_id"] = "DEV_2";
    store.notify_changed("C");
    const TagSnapshotPtr snap = store.publish_snapshot();
    // C has left DEV_1, so only A at position 0 remains there.
    EXPECT_EQ(snap->device_positions("DEV_1"), std::vector<std::size_t>{0});
    EXPECT_EQ(snap->device_positions("DEV_2"), std::vector<std::size_t>{2});
}

TEST_F(TagSnapshotTest, WorkerThreadReadsWhileTheMainThreadMutates) {
    constexpr int updates = 3000;
    // The worker counts a missing row A as an inconsistency, so a snapshot holding the rows has to
    // be out before the thread starts.
    store.publish_snapshot();
    std::atomic<bool> stop{false};
    // The worker only ever sets this to false, so a single bad read is still visible after the
    // join.
    std::atomic<bool> consistent{true};
    std::atomic<long> reads{0};
    std::thread worker([&] {
        std::uint64_t last_generation = 0;
        std::int64_t last_value = 0;
        while (!stop.load()) {
            // Holding the pointer for the whole pass keeps the row and index alive while the main
            // thread publishes newer snapshots.
            const TagSnapshotPtr snap = store.snapshot();
            const Json* row = snap->find("A");
            const std::int64_t value = row ? (*row)["value"].get<std::int64_t>() : -1;
            // The same snapshot may be read twice, so equal generations and values are fine and
            // only a step back is wrong. The main thread writes A as 1, 2, 3 and so on, hence its
            // value can never fall. DEV_1 keeps A and C throughout, so its size stays 2.
            if (!row || snap->generation() < last_generation || value < last_value ||
                snap->device_positions("DEV_1").size() != 2)
                consistent = false;
            last_generation = snap->generation();
            last_value = value;
            ++reads;
        }
    });
    for (int i = 1; i <= updates; ++i) {
        store.apply_driver_update("A", i);
        store.set("B", i);
        // Mixes explicit publications with those the event loop makes: update 99 is published
        // here, while update 100 is left to processEvents.
        if (i % 3 == 0) store.publish_snapshot();
        if (i % 100 == 0) QCoreApplication::processEvents();
    }
    // Makes sure the last update is out whatever the count is; with 3000, a multiple of 3, the
    // loop has already published it.
    store.publish_snapshot();
    while (reads.load() < 10) std::this_thread::yield();
    // Set only after ten reads, so the test cannot pass with a worker that never looked at the
    // table.
    stop = true;
    // The thread uses locals of this test by reference, so it has to end before they go out of
    // scope.
    worker.join();
    EXPECT_TRUE(consistent.load());
    EXPECT_EQ((*store.snapshot()->find("A"))["value"], updates);
}

// Each case edits the table one way amid rounds of polls of every row; every publication
// must read as the live table, with no held snapshot changing.
TEST(TagSnapshotEditsTest, EveryKindOfEditPublishesTheLiveRowsWhileOthersAreHeld) {
    // The edit runs once per store, in round 3. Cases that leave out the last field count as
    // announced and must show in the very next publication.
    struct Case {
        const char* what;
        std::function<void(TagStore&)> edit;
        bool unannounced = false;  // an edit in place that shows with the row's next change
    };
    const std::vector<Case> cases = {
        {"polls only", [](TagStore&) {}},
        {"poll without value", [](TagStore& t) { t.apply_driver_update("A", nullptr, "BAD", "", "sin respuesta", false); }},
        {"poll with a write error text", [](TagStore& t) { t.apply_driver_update("C", 5, "GOOD", "", "WRITE ERROR: x", false); }},
        {"two polls of a row", [](TagStore& t) {
             // Both polls fall between two publications, so only the state after the second is
             // published; its value comes as text for a REAL row.
             t.apply_driver_update("D", 1.5, "GOOD", "2026-01-01 00:00:01.000", "", false);
             t.apply_driver_update("D", "2.5", "UNCERTAIN", "", "lento", false);
         }},
        {"pending write", [](TagStore& t) { t.set("A", 40); }},
        {"pending write answered", [](TagStore& t) {
             t.set("A", 40);
             t.apply_driver_update("A", 40, "GOOD", "", "", true);
         }},
        {"pending write answered after a publication", [](TagStore& t) {
             // Publishing here puts the pending state itself into a snapshot before the answer
             // arrives. The case above does both steps between publications.
             t.set("A", 41);
             t.publish_snapshot();
             t.apply_driver_update("A", 41, "GOOD", "", "", true);
         }},
        {"pending write refused", [](TagStore& t) {
             t.set("C", 7);
             t.apply_driver_update("C", 6, "GOOD", "", "WRITE VERIFY FAILED: leído 6", true);
         }},
        {"pending write dropped", [](TagStore& t) {
             t.set("D", 9);
             t.drop_pending_write("D", "descartada");
         }},
        {"memory tag set", [](TagStore& t) { t.set("B", 12); }},
        {"key added in place and notified", [](TagStore& t) {
             t.meta("A")["extra"] = "canal";
             t.notify_changed("A");
         }},
        {"key removed in place", [](TagStore& t) { t.meta("C").erase("error"); }, true},
        {"key moved in place", [](TagStore& t) {
             // Changes nothing but the key order, which only the comparison of written text is
             // sure to notice.
             Json& row = t.meta("A");
             const Json value = row["value"];
             row.erase("value");
             row["value"] = value;
         }, true},
        {"edit in place", [](TagStore& t) { t.meta("D")["description"] = "editada"; }, true},
        {"edit through find", [](TagStore& t) { (*t.find("A"))["address"] = "99"; }, true},
        {"edit of every row", [](TagStore& t) { t.for_each_tag([](const std::string&, Json& row) { row["note"] = "x"; }); }, true},
        {"device moved in place and notified", [](TagStore& t) {
             t.meta("C")["device_id"] = "DEV_2";
             t.notify_changed("C");
         }},
        {"device moved in place", [](TagStore& t) { t.meta("D")["device_id"] = "DEV_1"; }, true},
        {"device edited by update_meta", [](TagStore& t) { t.update_meta("B", "device_id", "DEV_2"); }},
        {"type edited by update_meta", [](TagStore& t) { t.update_meta("A", "type", "REAL"); }},
        {"device quality", [](TagStore& t) { t.mark_device_quality("DEV_1", "BAD", "caída"); }},
        {"invalidated", [](TagStore& t) { t.invalidate_snapshot(); }},
        {"offline and back", [](TagStore& t) {
             // Both switches happen before a publication, so the snapshot has to match the state
             // after returning online.
             t.set_online_mode(false, "parada");
             t.set_online_mode(true);
         }},
    };
    auto text_of = [](const TagSnapshot& snap) {
        std::string out;
        for (std::size_t i = 0; i < snap.size(); ++i) out += snap.name_at(i) + "=" + write_json(snap.row_at(i)) + "\n";
        return out;
    };
    for (const Case& c : cases) {
        // Without held snapshots, older row copies are free to be refreshed; with them, copies in
        // use must be left alone. Each edit is tried both ways.
        for (const bool hold : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (hold ? ", snapshots held" : ""));
            TagStore store;
            ASSERT_TRUE(store.add("A", "1", "INT", "MODBUS_TCP", 1, "", "DEV_1"));
            ASSERT_TRUE(store.add("B", "", "INT", "SIM", 2));
            ASSERT_TRUE(store.add("C", "2", "INT", "MODBUS_TCP", 3, "", "DEV_1"));
            ASSERT_TRUE(store.add("D", "4", "REAL", "MODBUS_TCP", 4, "", "DEV_2"));
            store.set_online_mode(true);
            std::vector<std::pair<TagSnapshotPtr, std::string>> held;
            // Rounds 0 to 2 poll, round 3 edits and rounds 4 to 7 poll again, so the edit meets
            // existing copies and is followed by further refreshes.
            for (int round = 0; round < 8; ++round) {
                SCOPED_TRACE(round);
                if (round == 3) {
                    c.edit(store);
                } else {
                    const std::string stamp = "2026-01-01 00:00:0" + std::to_string(round) + ".000";
                    // Quality, time and error text vary at different rates. Round 5 sends 50,
                    // GOOD, a time and no error; round 6 sends 60, BAD, no time and "fallo 6".
                    for (const char* name : {"A", "B", "C", "D"})
                        store.apply_driver_update(name, round * 10, round % 3 ? "GOOD" : "BAD", round % 2 ? stamp : "",
                                                  round % 3 ? "" : "fallo " + std::to_string(round), false);
                }
                const TagSnapshotPtr snap = store.publish_snapshot();
                // An unannounced edit need not show yet, so this round is not compared. The poll
                // in round 4 touches all four rows, and from then on the snapshot must match.
                if (round == 3 && c.unannounced) continue;
                const TagStore& live = store;  // reads only: the rows are not handed out for writing
                ASSERT_EQ(snap->size(), live.size());
                // Builds the expected index from the live rows alone, so it does not depend on the
                // store's own index. A row without a device_id counts under empty text.
                std::map<std::string, std::vector<std::size_t>> devices;
                std::size_t pos = 0;
                live.for_each_tag([&](const std::string& name, const Json& row) {
                    EXPECT_EQ(snap->name_at(pos), name);
                    EXPECT_TRUE(json_identical(snap->row_at(pos), row)) << name;
                    EXPECT_EQ(write_json(snap->row_at(pos)), write_json(row)) << name;
                    devices[to_text(row.value("device_id", Json("")))].push_back(pos);
                    ++pos;
                });
                for (const auto& [device, positions] : devices)
                    EXPECT_EQ(snap->device_positions(device), positions) << device;
                for (const auto& [old, text] : held) EXPECT_EQ(text_of(*old), text);
                // Snapshots are held from rounds 0, 2, 4 and 6, each with its text as it was when
                // published.
                if (hold && round % 2 == 0) held.emplace_back(snap, text_of(*snap));
                // Lets go of the snapshot from round 0 while those from rounds 2 and 4 stay, so
                // rounds 6 and 7 publish with some copies released and others still in use.
                if (round == 5 && !held.empty()) held.erase(held.begin());
            }
        }
    }
}

}  // namespace
}  // namespace orva
