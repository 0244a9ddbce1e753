// The simulator tag panel on the real tag table (offscreen):
// - a typed value goes through the tag table's conversion by type (12.7 -> INT 12,
//   "sí" -> BOOL 1, "abc" -> REAL 0.0, text stays text), shown after the deferred rebuild;
// - an online device tag: the edit files one write request and the typed text stays in
//   the cell (the tag's value is unchanged until the device answers);
// - 50 value changes in one turn rebuild once; an open cell editor survives notifications
//   and the rebuild runs after it closes;
// - tags added or removed elsewhere show at the next turn; name and quality are read-only.
#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "core/base/strings.h"
#include "core/tag_store.h"
#include "designer/panels/simulator_panel.h"
#include "tests/support/data_root.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

void turn() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

int row_of(SimulatorPanel& panel, const QString& name) {
    for (int row = 0; row < panel.table()->rowCount(); ++row)
        if (panel.table()->item(row, SimulatorPanel::NAME_COLUMN)->text() == name) return row;
    return -1;
}

QString cell(SimulatorPanel& panel, const QString& name, int column) {
    const int row = row_of(panel, name);
    return row < 0 ? QString() : panel.table()->item(row, column)->text();
}

void type_value(SimulatorPanel& panel, const QString& name, const QString& text) {
    panel.table()->item(row_of(panel, name), SimulatorPanel::VALUE_COLUMN)->setText(text);
}

class SimulatorTagPanel : public ::testing::Test {
protected:
    void SetUp() override {
        tags.add("Entero", "", "INT", "SIM", 0);
        tags.add("Bit", "", "BOOL", "SIM", 0);
        tags.add("real_valor", "", "REAL", "SIM", 1.5);
        tags.add("Texto", "", "STRING", "SIM", "hola");
        tags.add("Motor", "HR:1", "INT16", "MODBUS_TCP", 0, "", "DEV_MB");
    }
    test::ScopedDataRoot root;
    TagStore tags;
};

TEST_F(SimulatorTagPanel, LayoutOrderAndReadOnlyCells) {
    SimulatorPanel panel(&tags);
    panel.resize(420, 320);
    const QStringList labels = {"SIMULADOR / PRUEBA OFFLINE", "Edita el valor de un TAG y observa los objetos enlazados."};
    QStringList seen;
    for (const QLabel* label : panel.findChildren<QLabel*>()) seen << label->text();
    for (const QString& label : labels) EXPECT_TRUE(seen.contains(label)) << label.toStdString();
    ASSERT_EQ(panel.table()->columnCount(), 3);
    EXPECT_EQ(panel.table()->horizontalHeaderItem(0)->text(), "TAG");
    EXPECT_EQ(panel.table()->horizontalHeaderItem(1)->text(), "Valor");
    EXPECT_EQ(panel.table()->horizontalHeaderItem(2)->text(), "Calidad");
    // Case-insensitive order of the tag table.
    QStringList names;
    for (int row = 0; row < panel.table()->rowCount(); ++row) names << panel.table()->item(row, 0)->text();
    EXPECT_EQ(names, QStringList({"Bit", "Entero", "Motor", "real_valor", "Texto"}));
    EXPECT_EQ(cell(panel, "real_valor", 1), "1.5");
    EXPECT_EQ(cell(panel, "Motor", 2), "OFFLINE");
    for (int row = 0; row < panel.table()->rowCount(); ++row) {
        EXPECT_FALSE(panel.table()->item(row, 0)->flags() & Qt::ItemIsEditable);
        EXPECT_TRUE(panel.table()->item(row, 1)->flags() & Qt::ItemIsEditable);
        EXPECT_FALSE(panel.table()->item(row, 2)->flags() & Qt::ItemIsEditable);
    }
    EXPECT_TRUE(test::save_snapshot(&panel, "simulator/tag_panel"));
}

TEST_F(SimulatorTagPanel, TypedValuesConvertByType) {
    const struct {
        const char* tag;
        const char* typed;
        Json stored;
        const char* shown;
    } cases[] = {
        {"Entero", "12.7", Json(12), "12"},
        {"Bit", "sí", Json(1), "1"},
        {"real_valor", "abc", Json(0.0), "0.0"},
        {"Texto", "adiós", Json("adiós"), "adiós"},
    };
    SimulatorPanel panel(&tags);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        type_value(panel, c.tag, QString::fromUtf8(c.typed));
        EXPECT_EQ(tags.get(c.tag), c.stored);
        EXPECT_EQ(tags.quality(c.tag), "GOOD");
        turn();
        EXPECT_EQ(cell(panel, c.tag, 1), QString::fromUtf8(c.shown));
    }
}

TEST_F(SimulatorTagPanel, OnlineDeviceTagFilesWriteAndKeepsTypedText) {
    tags.set_online_mode(true);
    SimulatorPanel panel(&tags);
    test::SignalRecorder<QString, Json> writes(&tags, &TagStore::write_requested);
    type_value(panel, "Motor", "42");
    turn();
    ASSERT_EQ(writes.count(), 1u);
    EXPECT_EQ(std::get<0>(writes.at(0)), "Motor");
    EXPECT_EQ(tags.get("Motor"), Json(0));
    EXPECT_EQ(cell(panel, "Motor", 1), "42");
    // The device's answer shows at the next rebuild.
    tags.apply_driver_update("Motor", 42);
    turn();
    EXPECT_EQ(cell(panel, "Motor", 1), "42");
    EXPECT_EQ(cell(panel, "Motor", 2), "GOOD");
}

TEST_F(SimulatorTagPanel, FiftyChangesRebuildOnce) {
    SimulatorPanel panel(&tags);
    turn();
    const int before = panel.rebuild_count();
    for (int i = 0; i < 50; ++i) tags.set("Entero", i);
    EXPECT_EQ(panel.rebuild_count(), before);
    turn();
    EXPECT_EQ(panel.rebuild_count(), before + 1);
    EXPECT_EQ(cell(panel, "Entero", 1), "49");
}

TEST_F(SimulatorTagPanel, OpenEditorSurvivesNotifications) {
    SimulatorPanel panel(&tags);
    panel.show();
    turn();
    const int row = row_of(panel, "Texto");
    QTableWidgetItem* item = panel.table()->item(row, SimulatorPanel::VALUE_COLUMN);
    panel.table()->setCurrentItem(item);
    panel.table()->editItem(item);
    turn();
    ASSERT_TRUE(panel.table()->editing());
    auto* editor = panel.table()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("a medias");
    const int before = panel.rebuild_count();
    for (int i = 0; i < 5; ++i) {
        tags.set("Entero", i);
        turn();
    }
    EXPECT_EQ(panel.rebuild_count(), before);
    EXPECT_TRUE(panel.table()->editing());
    EXPECT_EQ(editor->text(), "a medias");
    // Enter commits: the value goes to the tag table and the held rebuild follows.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QDeadlineTimer deadline(10000);
    while (panel.rebuild_count() == before && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GT(panel.rebuild_count(), before);
    EXPECT_EQ(tags.get("Texto"), Json("a medias"));
    EXPECT_FALSE(panel.table()->editing());
    EXPECT_EQ(cell(panel, "Entero", 1), "4");
    EXPECT_EQ(cell(panel, "Texto", 1), "a medias");
}

TEST_F(SimulatorTagPanel, RowsFollowAddAndRemove) {
    SimulatorPanel panel(&tags);
    tags.add("Nuevo", "", "INT", "SIM", 7);
    tags.remove("Bit");
    turn();
    EXPECT_EQ(cell(panel, "Nuevo", 1), "7");
    EXPECT_EQ(row_of(panel, "Bit"), -1);
    EXPECT_EQ(panel.table()->rowCount(), 5);
}

}  // namespace
}  // namespace orva
