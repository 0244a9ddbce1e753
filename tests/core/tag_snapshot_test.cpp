// Tag snapshot: what it proves.
//  - an explicit publication reflects the table, rows in table order, per-device positions;
//  - a published snapshot never changes; unchanged rows and the index are shared;
//  - a row copy is refreshed in place only once no snapshot holds it, and then reads
//    exactly as the live row (also after its keys were added, removed or reordered);
//  - after a change the table republishes by itself on the next event-loop turn;
//  - structure edits (add, remove, device_id, reload) rebuild the index;
//  - in-place edits through meta() show after invalidate_snapshot;
//  - a worker thread taking snapshots while the main thread mutates sees consistent,
//    ever newer copies.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "core/tag_store.h"

namespace orva {
namespace {

class TagSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(store.add("A", "1", "INT", "MODBUS_TCP", 1, "", "DEV_1"));
        ASSERT_TRUE(store.add("B", "", "INT", "SIM", 2));
        ASSERT_TRUE(store.add("C", "2", "INT", "MODBUS_TCP", 3, "", "DEV_1"));
    }
    // Runs the event loop until the published generation moves past `after`.
    bool wait_for_publication(std::uint64_t after) {
        QElapsedTimer timer;
        timer.start();
        while (store.snapshot()->generation() <= after && timer.elapsed() < 2000)
            QCoreApplication::processEvents();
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
    EXPECT_EQ(snap->device_positions("DEV_1"), (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(snap->device_positions("DEV_9").empty());
    // Nothing changed: the same snapshot comes back.
    EXPECT_EQ(store.publish_snapshot(), snap);
}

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
    const std::string held_text = write_json(held->row_at(0));
    std::vector<const Json*> seen;
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE(round);
        store.apply_driver_update("A", round * 10, "GOOD", "2026-01-01T00:00:0" + std::to_string(round) + "+00:00");
        if (round == 3) store.meta("A")["extra"] = "a key the copies lack";
        if (round == 4) store.meta("A").erase("error");
        if (round == 5) {
            Json& row = store.meta("A");
            const Json value = row["value"];
            row.erase("value");
            row["value"] = value;  // now the last key
        }
        if (round >= 3) store.notify_changed("A");
        const TagSnapshotPtr snap = store.publish_snapshot();
        EXPECT_TRUE(json_identical(snap->row_at(0), store.meta("A")));
        EXPECT_EQ(write_json(snap->row_at(0)), write_json(store.meta("A")));
        EXPECT_EQ(write_json(held->row_at(0)), held_text);  // never refreshed while held
        EXPECT_NE(&snap->row_at(0), &held->row_at(0));
        seen.push_back(&snap->row_at(0));
    }
    EXPECT_LT(std::set<const Json*>(seen.begin(), seen.end()).size(), seen.size());  // copies were reused
    // Once the first snapshot is gone, its copy may be reused too.
    held.reset();
    for (int round = 7; round <= 9; ++round) {
        store.apply_driver_update("A", round, "BAD", "", "fallo de lectura");
        EXPECT_TRUE(json_identical(store.publish_snapshot()->row_at(0), store.meta("A")));
    }
}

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

    store.load_dict(Json{{"Z", {{"device_id", "DEV_3"}, {"value", 1}}}});
    const TagSnapshotPtr third = store.publish_snapshot();
    ASSERT_EQ(third->size(), 1u);
    EXPECT_EQ(third->device_positions("DEV_3"), std::vector<std::size_t>{0});
}

TEST_F(TagSnapshotTest, InPlaceEditsShowAfterInvalidation) {
    store.publish_snapshot();
    store.meta("B")["kepware_channel"] = "Canal1";
    store.meta("C")["device_id"] = "DEV_2";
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
    EXPECT_EQ(snap->device_positions("DEV_1"), std::vector<std::size_t>{0});
    EXPECT_EQ(snap->device_positions("DEV_2"), std::vector<std::size_t>{2});
}

TEST_F(TagSnapshotTest, WorkerThreadReadsWhileTheMainThreadMutates) {
    constexpr int updates = 3000;
    store.publish_snapshot();
    std::atomic<bool> stop{false};
    std::atomic<bool> consistent{true};
    std::atomic<long> reads{0};
    std::thread worker([&] {
        std::uint64_t last_generation = 0;
        std::int64_t last_value = 0;
        while (!stop.load()) {
            const TagSnapshotPtr snap = store.snapshot();
            const Json* row = snap->find("A");
            const std::int64_t value = row ? (*row)["value"].get<std::int64_t>() : -1;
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
        if (i % 3 == 0) store.publish_snapshot();
        if (i % 100 == 0) QCoreApplication::processEvents();
    }
    store.publish_snapshot();
    while (reads.load() < 10) std::this_thread::yield();
    stop = true;
    worker.join();
    EXPECT_TRUE(consistent.load());
    EXPECT_EQ((*store.snapshot()->find("A"))["value"], updates);
}

}  // namespace
}  // namespace orva
