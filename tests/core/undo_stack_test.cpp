// Undo stack: undo/redo order, equal checkpoints, redo kept or cleared, the step limit,
// key-order-insensitive equality and the restoring flag.
#include <gtest/gtest.h>

#include "core/undo_stack.h"

namespace orva {
namespace {

Json snap(int x) {
    return Json{{"screen", "Principal"}, {"objects", Json::array({Json{{"id", "BUTTON_1"}, {"x", x}}})}};
}

TEST(UndoStack, OneCheckpointCannotUndoTwoCan) {
    UndoStack s;
    s.checkpoint(snap(1));
    EXPECT_FALSE(s.can_undo());
    EXPECT_TRUE(s.undo(snap(1)).is_null());
    s.checkpoint(snap(2));
    ASSERT_TRUE(s.can_undo());
    EXPECT_EQ(s.undo(snap(2)), snap(1));
    EXPECT_FALSE(s.can_undo());
}

TEST(UndoStack, EqualCheckpointsCollapseAndKeepRedo) {
    UndoStack s;
    s.checkpoint(snap(1));
    s.checkpoint(snap(2));
    s.undo(snap(2));
    ASSERT_TRUE(s.can_redo());
    s.checkpoint(snap(1));  // the restored state: redo stays possible
    EXPECT_EQ(s.undo_size(), 1u);
    EXPECT_TRUE(s.can_redo());
    s.checkpoint(snap(3));  // a new state empties redo
    EXPECT_FALSE(s.can_redo());
}

TEST(UndoStack, EqualityIgnoresKeyOrder) {
    UndoStack s;
    s.checkpoint(Json{{"screen", "A"}, {"objects", Json::array()}});
    s.checkpoint(Json{{"objects", Json::array()}, {"screen", "A"}});
    EXPECT_EQ(s.undo_size(), 1u);
}

TEST(UndoStack, KeepsOnlyMaxSteps) {
    UndoStack s(3);
    for (int i = 1; i <= 5; ++i) s.checkpoint(snap(i));
    EXPECT_EQ(s.undo_size(), 3u);
    EXPECT_EQ(s.undo(snap(5)), snap(4));
    EXPECT_EQ(s.undo(snap(4)), snap(3));
    EXPECT_TRUE(s.undo(snap(3)).is_null());
}

TEST(UndoStack, UndoThenRedoReturnsTheStateUndoWasGiven) {
    UndoStack s;
    s.checkpoint(snap(1));
    s.checkpoint(snap(2));
    Json current = snap(7);  // unsaved edits since the last checkpoint
    s.undo(current);
    EXPECT_EQ(s.redo(snap(1)), current);
    EXPECT_FALSE(s.can_redo());
    EXPECT_TRUE(s.redo(snap(1)).is_null());
    EXPECT_EQ(s.undo(current), snap(1));
}

TEST(UndoStack, ReturnedSnapshotsAreCopies) {
    UndoStack s;
    s.checkpoint(snap(1));
    s.checkpoint(snap(2));
    Json restored = s.undo(snap(2));
    restored["screen"] = "changed";
    EXPECT_EQ(s.redo(snap(1)), snap(2));
    EXPECT_EQ(s.undo(snap(2)), snap(1));
}

TEST(UndoStack, RestoringIsFalseOutsideUndoAndCheckpointsCountThen) {
    UndoStack s;
    EXPECT_FALSE(s.restoring());
    s.checkpoint(snap(1));
    s.checkpoint(snap(2));
    s.undo(snap(2));
    EXPECT_FALSE(s.restoring());
    s.clear();
    EXPECT_FALSE(s.can_undo());
    EXPECT_FALSE(s.can_redo());
}


// Unchanged rows (a large image above all) are held once however many snapshots keep them.
TEST(UndoStack, UnchangedRowsAreSharedBetweenSnapshots) {
    const std::string image(1 << 20, 'A');
    UndoStack s(120);
    for (int n = 0; n < 120; ++n) {
        Json objects = Json::array({Json{{"kind", "image"}, {"image_b64", image}}, Json{{"x", n}}});
        s.checkpoint(Json{{"screen", "P"}, {"objects", objects}});
    }
    EXPECT_EQ(s.undo_size(), 120u);
    EXPECT_LT(s.distinct_row_bytes(), std::size_t(2 << 20));
    // What comes back is whole and in its key order.
    const Json current = Json{{"screen", "P"}, {"objects", Json::array({Json{{"kind", "image"}, {"image_b64", image}},
                                                                      Json{{"x", 119}}})}};
    const Json back = s.undo(current);
    ASSERT_TRUE(back.is_object());
    EXPECT_EQ(back.begin().key(), "screen");
    EXPECT_EQ(back["objects"][0]["image_b64"].get<std::string>().size(), image.size());
    EXPECT_EQ(back["objects"][1]["x"], 118);
    // A rewrite (a rename) keeps the sharing.
    s.rewrite([](Json& snapshot) { snapshot["screen"] = "Q"; });
    EXPECT_LT(s.distinct_row_bytes(), std::size_t(2 << 20));
    EXPECT_EQ(s.redo(back)["screen"], "Q");
}

// Rows handed apart give what the whole snapshot gives: the same undo steps, equal repeats
// dropped, unchanged rows shared, rows in another key order equal.
TEST(UndoStack, RowsHandedApartActAsTheWholeSnapshot) {
    const std::string image(1 << 20, 'A');
    UndoStack whole(120), apart(120);
    for (int n = 0; n < 40; ++n) {
        std::vector<Json> objects{Json{{"kind", "image"}, {"image_b64", image}}, Json{{"x", n / 2}}};
        if (n == 39) objects[0] = Json{{"image_b64", image}, {"kind", "image"}};
        whole.checkpoint(Json{{"screen", "P"}, {"objects", objects}});
        apart.checkpoint(Json{{"screen", "P"}}, objects);
    }
    EXPECT_EQ(apart.undo_size(), 20u);
    EXPECT_EQ(apart.undo_size(), whole.undo_size());
    EXPECT_LT(apart.distinct_row_bytes(), std::size_t(2 << 20));
    const Json current{{"screen", "P"}, {"objects", Json::array({Json{{"kind", "image"}, {"image_b64", image}}, Json{{"x", 19}}})}};
    for (int n = 0; n < 19; ++n) {
        const Json a = apart.undo(current);
        const Json w = whole.undo(current);
        ASSERT_TRUE(json_identical(a, w)) << n;
        EXPECT_EQ(a["objects"][1]["x"], 18 - n);
    }
}

}  // namespace
}  // namespace orva
