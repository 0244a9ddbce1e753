// TAG grid and tag database dialog on the real tag table, project, dialogs and communication
// manager (offscreen, private data root, recording prompts):
// - cell edits through the grid's own editor: the stored value per column, one
//   engineering_changed each, the deferred rebuild keeping the current cell;
// - filters (device name, quality dropping a row live, a device filter that lost its tags),
//   the counter, the colour table, read-only columns;
// - online: 100 device results write nothing back; a "Valor" edit is one write request;
// - import with 25 line errors, a refused file, export; Tag Browser stops and restarts
//   communication, also when the dialog throws; add and delete.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextStream>

#include <gtest/gtest.h>

#include <stdexcept>

#include "comm/communication_manager.h"
#include "comm/model/device_config.h"
#include "comm/ui/industrial_tag_dialog.h"
#include "comm/ui/tag_browser_dialog.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "designer/panels/tag_database_dialog.h"
#include "designer/panels/tag_grid_model.h"
#include "designer/panels/tag_manager_panel.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/signal_recorder.h"

namespace orva_tag_grid_test {
namespace {

using namespace orva;  // the fixtures below share the panels' names: those are spelled orva::

using Grid = TagGridModel;

// Fixture behind every test here. It seeds two devices and four tags, and the expected counters
// such as "4 / 4 TAGs" or "2 / 4 TAGs" depend on exactly this set, so a tag or device added here
// changes results in many tests.
class TagManagerPanel : public test::DialogTest {
protected:
    // "alarma" deliberately differs from the other tags in that it is given no device, so its
    // device cell is empty and it adds no entry to the device filter. The other three point at
    // their device by id, while the grid shows the device's name.
    TagManagerPanel() : project(&tags), comm(&tags, &project) {
        DeviceConfig sim;
        sim.device_id = "DEV_SIM";
        sim.name = "Simulador Línea";
        sim.driver = "SIM";
        project.add_device(sim);
        DeviceConfig plc;
        plc.device_id = "DEV_PLC";
        plc.name = "Prensa";
        plc.driver = "MODBUS_TCP";
        plc.enabled = false;  // never started by the tests
        project.add_device(plc);
        tags.add("Nivel", "N1", "INT", "SIM", 0, "Nivel del tanque", "DEV_SIM");
        tags.add("Bomba", "40001", "BOOL", "MODBUS_TCP", 0, "Bomba principal", "DEV_PLC");
        tags.add("alarma", "A1", "BOOL", "SIM", 0, "Sirena");
        tags.add("Temperatura", "40002", "REAL", "MODBUS_TCP", 0.0, "Horno", "DEV_PLC");
    }
    // The runner is static and the tests install lambdas that capture their locals by reference.
    // Without this reset such a lambda would stay installed after those locals are gone and could
    // be called by a later test.
    void TearDown() override { orva::TagManagerPanel::set_browser_runner(nullptr); }

    // Builds the panel on demand and not in the constructor, so a test can first prepare tags,
    // metadata or online mode that the panel must pick up in its first build. The caller owns the
    // panel, which therefore dies at the end of the test body, before the fixture members it
    // points to.
    std::unique_ptr<orva::TagManagerPanel> shown_panel() {
        auto panel = std::make_unique<orva::TagManagerPanel>(&tags, &project, &comm);
        panel->resize(1600, 600);
        panel->show();
        QApplication::processEvents();
        return panel;
    }

    // Declaration order matters: members are built top to bottom and destroyed in reverse. The
    // project takes a pointer to the tags, and the communication manager takes pointers to both,
    // so each must come after what it uses, and the data root must outlive them all.
    test::ScopedDataRoot root;
    TagStore tags;
    HmiProject project;
    CommunicationManager comm;
};

// Translates a tag name into a row of the filtered view. The result is -1 both for an unknown tag
// and for one the filter hides, because mapping a filtered-out source row gives an invalid index,
// whose row is -1.
int proxy_row(orva::TagManagerPanel& p, const std::string& name) {
    const int row = p.grid_model()->row_of(name);
    if (row < 0) return -1;
    return p.filter_model()->mapFromSource(p.grid_model()->index(row, 0)).row();
}

// The "<hidden>" marker keeps a row that is filtered out apart from a visible cell whose text is
// empty.
QString cell(orva::TagManagerPanel& p, const std::string& name, int column) {
    const int row = proxy_row(p, name);
    return row < 0 ? QStringLiteral("<hidden>") : p.filter_model()->index(row, column).data().toString();
}

// Returns the text colour as "#rrggbb", or an empty string when the cell sets no foreground brush.
// A hidden tag also ends up as an empty string, since an invalid index has no data.
QString colour(orva::TagManagerPanel& p, const std::string& name, int column) {
    const int row = proxy_row(p, name);
    const QVariant brush = p.filter_model()->index(row, column).data(Qt::ForegroundRole);
    return brush.isValid() ? brush.value<QBrush>().color().name() : QString();
}

// Types `text` into the grid's own editor of the cell and presses Enter, then lets the
// event loop run the commit and the deferred rebuild.
void edit_cell(orva::TagManagerPanel& p, const std::string& name, int column, const QString& text) {
    const QModelIndex at = p.filter_model()->index(proxy_row(p, name), column);
    // A failed ASSERT only leaves this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(at.isValid());
    p.grid()->setCurrentIndex(at);
    p.grid()->edit(at);
    // The view hands back the open editor of an index through indexWidget(), so this checks that
    // the cell really went into editing. A read-only column would give null here.
    auto* editor = qobject_cast<QLineEdit*>(p.grid()->indexWidget(at));
    ASSERT_NE(editor, nullptr) << "no editor on column " << column;
    editor->setText(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &press);
    // The delegate commits and closes the editor through a queued call after the key press, so
    // nothing is stored until the event loop turns, and that commit can queue further work of its
    // own.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    // Forces the pending rebuild, so the checks that follow do not depend on when it would have
    // run by itself.
    p.flush_rebuild();
}

TEST_F(TagManagerPanel, GridShowsEveryTagInNameOrderWithItsCells) {
    // Writing through the reference from meta() notifies nobody. That is enough here because the
    // panel does not exist yet and reads the value when it is built.
    tags.meta("Bomba")["kepware_channel"] = "Canal1";
    tags.update_meta("Bomba", "writable", false);
    auto p = shown_panel();
    p->flush_rebuild();
    const Grid& g = *p->grid_model();
    ASSERT_EQ(g.rowCount(), 4);
    // The order ignores case: a plain byte comparison would put "alarma" last, after the
    // capitalised names.
    EXPECT_EQ(g.name_at(0), "alarma");
    EXPECT_EQ(g.name_at(1), "Bomba");
    EXPECT_EQ(g.name_at(2), "Nivel");
    EXPECT_EQ(g.name_at(3), "Temperatura");
    EXPECT_EQ(cell(*p, "Bomba", Grid::DEVICE), "Prensa");
    EXPECT_EQ(cell(*p, "alarma", Grid::DEVICE), "");
    EXPECT_EQ(cell(*p, "Temperatura", Grid::VALUE), "0.0");
    // The fixture sets no polling time, so 500 is the default a tag gets.
    EXPECT_EQ(cell(*p, "Bomba", Grid::POLLING), "500");
    EXPECT_EQ(cell(*p, "Bomba", Grid::WRITE), "No");
    EXPECT_EQ(cell(*p, "Nivel", Grid::WRITE), "Sí");
    EXPECT_EQ(cell(*p, "Bomba", Grid::KEPWARE_CHANNEL), "Canal1");
    EXPECT_EQ(cell(*p, "Nivel", Grid::KEPWARE_CHANNEL), "");
    EXPECT_EQ(p->counter_label()->text(), "4 / 4 TAGs");
    const QStringList headers = {"Nombre", "Dispositivo", "Dirección", "Tipo", "Driver", "Valor", "Calidad",
                                 "Timestamp", "Polling", "Write", "Error", "Descripción", "Kepware Driver",
                                 "Kepware Channel", "Kepware Device", "Write Status", "Write Error", "Last Write"};
    // The column number indexes the header list, the width table and the editable set alike. A new
    // or moved column therefore needs its header added at the same position above, or the lookup
    // shifts or runs past the end of the list.
    for (int c = 0; c < Grid::COLUMN_COUNT; ++c) {
        EXPECT_EQ(g.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headers[c]);
        EXPECT_EQ(p->grid()->columnWidth(c), Grid::WIDTHS[c]);
        // The editable columns are address (2), type (3), driver (4), value (5), polling (8),
        // write (9) and description (11). Name and device stay read-only.
        const bool editable = g.flags(g.index(0, c)) & Qt::ItemIsEditable;
        EXPECT_EQ(editable, QList<int>({2, 3, 4, 5, 8, 9, 11}).contains(c)) << c;
    }
    // The view must not sort by itself; the name order comes from the model's rows.
    EXPECT_FALSE(p->grid()->isSortingEnabled());
    EXPECT_TRUE(p->grid()->alternatingRowColors());
}

TEST_F(TagManagerPanel, CellEditsStoreThroughTheTableOnceEach) {
    struct Case {
        const char* tag;
        int column;
        const char* typed;
        const char* key;
        Json stored;
    };
    // The cases run in order on the same tags, so each one starts from what the earlier ones
    // stored. Polling "20" is raised to the minimum of 50 and the unreadable "x" becomes 500. The
    // type becomes REAL before the last case, which is why "42" is expected as 42.0.
    const Case cases[] = {
        {"Nivel", Grid::WRITE, "no", "writable", false},
        {"Nivel", Grid::WRITE, "sí", "writable", true},
        {"Bomba", Grid::WRITE, "no", "writable", false},
        {"Bomba", Grid::WRITE, "true", "writable", true},
        {"Nivel", Grid::WRITE, "1", "writable", true},
        {"Nivel", Grid::POLLING, "20", "poll_ms", 50},
        {"Nivel", Grid::POLLING, "x", "poll_ms", 500},
        {"Nivel", Grid::POLLING, "750", "poll_ms", 750},
        {"Nivel", Grid::TYPE, "real", "type", "REAL"},
        {"Bomba", Grid::DRIVER, "modbus tcp", "driver", "MODBUS_TCP"},
        {"alarma", Grid::ADDRESS, "B7", "address", "B7"},
        {"alarma", Grid::DESCRIPTION, "Sirena norte", "description", "Sirena norte"},
        {"Nivel", Grid::VALUE, "42", "value", 42.0},
    };
    auto p = shown_panel();
    test::SignalRecorder<> engineering(p.get(), &orva::TagManagerPanel::engineering_changed);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " / " + c.typed);
        engineering.clear();
        edit_cell(*p, c.tag, c.column, QString::fromUtf8(c.typed));
        // One signal is expected even when the stored value does not change, as with "1" on Nivel,
        // which is already writable, or "modbus tcp" on Bomba, which already has that driver.
        EXPECT_EQ(engineering.count(), 1u);
        const Json& stored = tags.meta(c.tag)[c.key];
        // Numbers are compared as doubles, so an integer and a floating-point form of the same
        // value both pass. JSON booleans do not count as numbers and take the exact comparison.
        if (c.stored.is_number())
            EXPECT_DOUBLE_EQ(stored.get<double>(), c.stored.get<double>());
        else
            EXPECT_EQ(stored, c.stored);
        // The rebuild ran and the edited cell is still the current one.
        EXPECT_FALSE(p->grid()->editing());
        // The current index belongs to the filter model, so its row has to be mapped back to the
        // grid model before the tag name can be looked up.
        const QModelIndex current = p->grid()->currentIndex();
        ASSERT_TRUE(current.isValid());
        EXPECT_EQ(p->grid_model()->name_at(p->filter_model()->mapToSource(current).row()), c.tag);
        EXPECT_EQ(current.column(), c.column);
    }
    EXPECT_EQ(cell(*p, "Nivel", Grid::TYPE), "REAL");
    EXPECT_EQ(cell(*p, "Nivel", Grid::POLLING), "750");
}

TEST_F(TagManagerPanel, ARebuildKeepsTheScrollPosition) {
    // Gives Z_1000 to Z_1399, all of the same length, so name order equals number order and they
    // follow the four fixture tags.
    for (int i = 0; i < 400; ++i) tags.add("Z_" + std::to_string(1000 + i), "A", "INT");
    auto p = shown_panel();
    p->flush_rebuild();
    QScrollBar* bar = p->grid()->verticalScrollBar();
    // Guards the test itself: with too little to scroll, an unchanged position would prove
    // nothing.
    ASSERT_GT(bar->maximum(), 100);
    // Half way centres the view near row 202 of 404. Z_1200 is at row 204 (4 + 200), so it is
    // already in sight and making it current for the edit does not scroll the view by itself.
    bar->setValue(bar->maximum() / 2);
    const int before = bar->value();
    edit_cell(*p, "Z_1200", Grid::POLLING, "900");
    EXPECT_EQ(tags.meta("Z_1200")["poll_ms"], 900);
    EXPECT_EQ(bar->value(), before);
}

TEST_F(TagManagerPanel, OnlineDeviceResultsAreNeverWrittenBack) {
    tags.set_online_mode(true);
    auto p = shown_panel();
    test::SignalRecorder<QString, Json> writes(&tags, &TagStore::write_requested);
    // The values alternate between 0 and 1, and the last one, for i = 99, is 1. That is the value
    // the cell must show once the rebuild has run.
    for (int i = 0; i < 100; ++i)
        tags.apply_driver_update("Bomba", i % 2, "GOOD", "2026-01-01T00:00:00", "", false);
    QApplication::processEvents();
    // The rebuild refills the value cells, which is the moment a cell change could be mistaken for
    // a user's edit. The write count is therefore checked only after it.
    p->flush_rebuild();
    EXPECT_EQ(writes.count(), 0u);
    EXPECT_EQ(cell(*p, "Bomba", Grid::VALUE), "1");
    // A user's "Valor" edit of the device tag is one write request.
    edit_cell(*p, "Bomba", Grid::VALUE, "0");
    ASSERT_EQ(writes.count(), 1u);
    EXPECT_EQ(std::get<0>(writes.at(0)), "Bomba");
}

TEST_F(TagManagerPanel, FiltersAndCounter) {
    auto p = shown_panel();
    struct Case {
        const char* search;
        int visible;
    };
    // The search ignores case and surrounding spaces and looks in several columns: "prensa" and
    // "línea" match device names, " SIRENA " a description, "40002" an address and "modbus_tcp" a
    // driver. "línea" finds only Nivel, because alarma has no device.
    for (const Case& c : {Case{"prensa", 2}, Case{" SIRENA ", 1}, Case{"40002", 1}, Case{"modbus_tcp", 2},
                          Case{"línea", 1}, Case{"zzz", 0}, Case{"", 4}}) {
        SCOPED_TRACE(c.search);
        p->search_edit()->setText(QString::fromUtf8(c.search));
        // The count is read right after setText(), without turning the event loop, so the filter
        // has to act at once.
        EXPECT_EQ(p->filter_model()->rowCount(), c.visible);
        EXPECT_EQ(p->counter_label()->text(), QString("%1 / 4 TAGs").arg(c.visible));
    }
    // Device choices show the names, valued by id, in order of first appearance.
    QComboBox* devices = p->device_filter();
    // The "all" entry plus two devices. Walking the rows in name order, alarma adds nothing, Bomba
    // brings DEV_PLC first and Nivel then brings DEV_SIM.
    ASSERT_EQ(devices->count(), 3);
    EXPECT_EQ(devices->itemText(0), "Todos los dispositivos");
    EXPECT_EQ(devices->itemText(1), "Prensa");
    EXPECT_EQ(devices->itemData(1).toString(), "DEV_PLC");
    EXPECT_EQ(p->driver_filter()->count(), 3);  // all, MODBUS_TCP, SIM
    devices->setCurrentIndex(1);
    EXPECT_EQ(p->counter_label()->text(), "2 / 4 TAGs");
    // Filters combine with AND: both tags of Prensa use MODBUS_TCP, so adding the SIM driver
    // leaves no row.
    p->driver_filter()->setCurrentIndex(p->driver_filter()->findData("SIM"));
    EXPECT_EQ(p->counter_label()->text(), "0 / 4 TAGs");
    // Clears the driver filter, so the final count depends on the device filter alone.
    p->driver_filter()->setCurrentIndex(0);
    // The device loses its tags: the filter returns to every device at the next rebuild.
    tags.update_meta("Bomba", "device_id", "");
    // DEV_PLC stays in the project; it leaves the choices because no tag refers to it any more. If
    // the filter kept the old device, the grid would stay empty.
    tags.update_meta("Temperatura", "device_id", "");
    QApplication::processEvents();
    p->flush_rebuild();
    EXPECT_EQ(devices->currentIndex(), 0);
    EXPECT_EQ(p->counter_label()->text(), "4 / 4 TAGs");
}

TEST_F(TagManagerPanel, QualityFilterDropsARowWhenItsQualityTurns) {
    // Both tags turn BAD before the panel is built, so the quality choices already hold "BAD" when
    // findData() looks for it.
    tags.apply_driver_update("Bomba", 0, "BAD", "", "sin respuesta", false);
    tags.apply_driver_update("Temperatura", 0.0, "BAD", "", "sin respuesta", false);
    auto p = shown_panel();
    p->quality_filter()->setCurrentIndex(p->quality_filter()->findData("BAD"));
    EXPECT_EQ(p->counter_label()->text(), "2 / 4 TAGs");
    // No event loop turn and no flush follow: a quality change has to refilter its row and update
    // the counter immediately, not at the next rebuild.
    tags.apply_driver_update("Bomba", 1, "GOOD", "", "", false);
    EXPECT_EQ(cell(*p, "Bomba", 0), "<hidden>");
    EXPECT_EQ(p->counter_label()->text(), "1 / 4 TAGs");
    EXPECT_EQ(cell(*p, "Temperatura", Grid::ERROR), "sin respuesta");
}

TEST_F(TagManagerPanel, LiveColours) {
    auto p = shown_panel();
    struct Quality {
        const char* value;
        const char* colour;
    };
    for (const Quality& q : {Quality{"GOOD", "#45d27a"}, Quality{"OFFLINE", "#d5a13d"}, Quality{"STALE", "#d5a13d"},
                             Quality{"", "#d5a13d"}, Quality{"BAD", "#ef5a5a"}, Quality{"COMM_ERROR", "#ef5a5a"}}) {
        SCOPED_TRACE(q.value);
        tags.meta("Nivel")["quality"] = q.value;
        // The assignment above goes straight into the tag's metadata and tells nobody, so the
        // panel learns of it only through this call.
        tags.notify_changed("Nivel");
        EXPECT_EQ(cell(*p, "Nivel", Grid::QUALITY), q.value);
        EXPECT_EQ(colour(*p, "Nivel", Grid::QUALITY), q.colour);
    }
    // Write status: an unknown value keeps the colour it had.
    for (const Quality& w : {Quality{"OK", "#45d27a"}, Quality{"PENDING", "#d5a13d"}, Quality{"ERROR", "#ef5a5a"},
                             Quality{"WHATEVER", "#ef5a5a"}, Quality{"REVERTED", "#ef5a5a"},
                             Quality{"VERIFY_FAILED", "#ef5a5a"}, Quality{"OK", "#45d27a"},
                             Quality{"", "#45d27a"}, Quality{"BLOCKED", "#ef5a5a"}}) {
        // The order of this list is part of the test. "WHATEVER" is expected red only because
        // "ERROR" came before it, and the empty status green only because "OK" did; moving an
        // entry changes the colours expected after it.
        SCOPED_TRACE(w.value);
        tags.meta("Nivel")["write_status"] = w.value;
        tags.notify_changed("Nivel");
        EXPECT_EQ(cell(*p, "Nivel", Grid::WRITE_STATUS), w.value);
        EXPECT_EQ(colour(*p, "Nivel", Grid::WRITE_STATUS), w.colour);
    }
    EXPECT_EQ(colour(*p, "Bomba", Grid::WRITE_STATUS), "");  // never had a status
    test::save_snapshot(p.get(), "studio/tag_manager_panel");
}

TEST_F(TagManagerPanel, ImportListsTwentyErrorsAndTheRest) {
    const QString path = qs(root.file("tags.csv"));
    {
        // The inner block closes the file before the import reads it: the stream is destroyed
        // first and flushes its text, then the file closes.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QTextStream out(&file);
        out << "name,address,type,device_id\n";
        out << "Nuevo1,40010,INT,DEV_PLC\nNivel,N9,REAL,DEV_SIM\n";
        for (int i = 0; i < 25; ++i) out << ",X" << i << ",INT,\n";
    }
    auto p = shown_panel();
    test::SignalRecorder<> engineering(p.get(), &orva::TagManagerPanel::engineering_changed);
    prompts.paths = {path};
    prompts.answer_question = false;
    p->import_csv();
    ASSERT_EQ(prompts.of("question").size(), 1u);
    EXPECT_EQ(prompts.of("question")[0].title, "Importar CSV");
    EXPECT_EQ(prompts.of("question")[0].text, "¿Actualizar TAGs que ya existan con el mismo nombre?");
    ASSERT_EQ(prompts.of("information").size(), 1u);
    const auto box = prompts.of("information")[0];
    EXPECT_EQ(box.title, "Importación finalizada");
    const QStringList lines = box.text.split('\n');
    // Three counters, a blank line, the first 20 messages and the closing line that counts the
    // rest: 26 - 20 = 6.
    ASSERT_EQ(lines.size(), 3 + 1 + 20 + 1);
    EXPECT_EQ(lines[0], "Importados: 1");
    EXPECT_EQ(lines[1], "Actualizados: 0");
    EXPECT_EQ(lines[2], "Advertencias/errores: 26");  // Nivel exists, 25 without a name
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(lines[4].startsWith("Línea 3: ")) << u8(lines[4]);
    EXPECT_EQ(lines.last(), "... y 6 más.");
    EXPECT_EQ(engineering.count(), 1u);
    // Read without flushing, so the import must have brought the grid up to date before it
    // returned.
    EXPECT_EQ(cell(*p, "Nuevo1", Grid::DEVICE), "Prensa");
    EXPECT_EQ(p->counter_label()->text(), "5 / 5 TAGs");
}

TEST_F(TagManagerPanel, ImportOfTwentyFiveErrorsShowsFiveMore) {
    const QString path = qs(root.file("bad.csv"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QTextStream out(&file);
        out << "name,address\n";
        for (int i = 0; i < 25; ++i) out << ",X" << i << "\n";
    }
    auto p = shown_panel();
    test::SignalRecorder<> engineering(p.get(), &orva::TagManagerPanel::engineering_changed);
    prompts.paths = {path};
    p->import_csv();
    const QStringList lines = prompts.of("information").at(0).text.split('\n');
    EXPECT_EQ(lines[2], "Advertencias/errores: 25");
    // The same layout as above, 3 + 1 + 20 + 1, with 25 - 20 = 5 messages left for the closing
    // line.
    EXPECT_EQ(lines.size(), 25);
    EXPECT_EQ(lines.last(), "... y 5 más.");
    EXPECT_EQ(engineering.count(), 0u);  // nothing imported
}

TEST_F(TagManagerPanel, RefusedImportAndExport) {
    const QString path = qs(root.file("no_columns.csv"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("foo,bar\n1,2\n");
    }
    auto p = shown_panel();
    prompts.paths = {path};
    p->import_csv();
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, "CSV inválido");
    EXPECT_TRUE(prompts.of("information").empty());
    // Cancelled chooser: nothing.
    p->import_csv();
    // Still the one question of the first import. It is asked once a file is chosen and before its
    // content is refused, so a cancelled chooser never gets that far.
    EXPECT_EQ(prompts.of("question").size(), 1u);

    const QString out = qs(root.file("tags_orva.csv"));
    prompts.paths = {out};
    p->export_csv();
    EXPECT_EQ(prompts.of("save_file").back().title, "Exportar TAGs CSV");
    EXPECT_EQ(prompts.of("save_file").back().text, "tags_orva.csv");
    EXPECT_EQ(prompts.of("information").back().text, "TAGs exportados a:\n" + out);
    EXPECT_TRUE(QFile::exists(out));
    QDir().mkpath(qs(root.file("a_folder.csv")));
    prompts.paths = {qs(root.file("a_folder.csv"))};  // a folder cannot be written as a file
    p->export_csv();
    EXPECT_EQ(prompts.of("critical").back().title, "No se pudo exportar");
}

TEST_F(TagManagerPanel, TagBrowserStopsAndRestartsCommunication) {
    auto p = shown_panel();
    comm.start();
    ASSERT_TRUE(comm.running());
    // Starts as true so that the check below can pass only if the runner was called and saw
    // communication stopped.
    bool running_inside = true;
    int runs = 0;
    // The runner stands in for showing the dialog. It emits the import signal by hand, which the
    // panel must turn into one engineering_changed.
    orva::TagManagerPanel::set_browser_runner([&](TagBrowserDialog& dialog) {
        ++runs;
        running_inside = comm.running();
        Q_EMIT dialog.tags_imported(3);
    });
    test::SignalRecorder<> engineering(p.get(), &orva::TagManagerPanel::engineering_changed);
    p->open_browser();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(running_inside);
    EXPECT_TRUE(comm.running());
    EXPECT_EQ(engineering.count(), 1u);

    // A dialog that throws: shown as an error, communication runs again.
    orva::TagManagerPanel::set_browser_runner([&](TagBrowserDialog&) {
        running_inside = comm.running();
        throw std::runtime_error("fallo del navegador");
    });
    p->open_browser();
    EXPECT_FALSE(running_inside);
    EXPECT_TRUE(comm.running());
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, "Tag Browser");
    // Stopping by hand sets up the last case: the browser may restart communication only if it was
    // running when the browser opened.
    comm.stop();

    // Stopped before: stays stopped.
    orva::TagManagerPanel::set_browser_runner([&](TagBrowserDialog&) { ++runs; });
    p->open_browser();
    EXPECT_FALSE(comm.running());
}

TEST_F(TagManagerPanel, TagBrowserNeedsManagerAndDevices) {
    // The fixture's devices are still there, so the missing manager alone must stop the browser,
    // with its own message.
    orva::TagManagerPanel bare(&tags, &project, nullptr);
    bare.open_browser();
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_EQ(prompts.of("information")[0].text, "El Communication Manager no está disponible.");
    project.remove_device("DEV_SIM");
    project.remove_device("DEV_PLC");
    orva::TagManagerPanel none(&tags, &project, &comm);
    none.open_browser();
    EXPECT_EQ(prompts.of("information").back().text, "Primero agrega un dispositivo en Comunicación → Dispositivos.");
}

TEST_F(TagManagerPanel, AddAndDelete) {
    auto p = shown_panel();
    test::SignalRecorder<> engineering(p.get(), &orva::TagManagerPanel::engineering_changed);
    // Empty name, then a taken one, then a new tag.
    for (const char* name : {"", "Nivel", "Caudal"}) {
        // Armed before add_tag(), because that call does not return until its modal dialog closes;
        // the callback fills in and accepts the dialog from inside it.
        ModalDriver fill([&](QWidget* modal) {
            auto* dialog = qobject_cast<IndustrialTagDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->name_edit()->setText(name);
            dialog->address_edit()->setText("C1");
            dialog->accept();
        });
        p->add_tag();
        // Proves the dialog opened in each round; otherwise the warnings could be missing simply
        // because nothing was filled in.
        EXPECT_TRUE(fill.fired());
    }
    const auto warnings = prompts.of("warning");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].text, "El nombre no puede estar vacío.");
    EXPECT_EQ(warnings[1].text, "El nombre está vacío o ya existe.");
    EXPECT_TRUE(tags.contains("Caudal"));
    // Of the three rounds only "Caudal" changes the tag table, so the two refused names must not
    // signal a change.
    EXPECT_EQ(engineering.count(), 1u);
    QApplication::processEvents();
    p->flush_rebuild();
    EXPECT_EQ(p->counter_label()->text(), "5 / 5 TAGs");

    // "Eliminar" without a current row does nothing; with one it deletes at once.
    engineering.clear();
    p->grid()->setCurrentIndex({});
    p->delete_tag();
    EXPECT_EQ(tags.size(), 5u);
    EXPECT_EQ(engineering.count(), 0u);
    // Deleting works on the row of the current cell, so the column chosen here does not matter.
    p->grid()->setCurrentIndex(p->filter_model()->index(proxy_row(*p, "Caudal"), 3));
    // Clicks the real button and not delete_tag(), so its connection is tested as well.
    find_button(p.get(), "Eliminar")->click();
    EXPECT_FALSE(tags.contains("Caudal"));
    EXPECT_EQ(engineering.count(), 1u);
    EXPECT_TRUE(prompts.of("question").empty());
    QApplication::processEvents();
    p->flush_rebuild();
    EXPECT_EQ(p->counter_label()->text(), "4 / 4 TAGs");
}

// Gives the dialog tests a suite name of their own while reusing the seeded tags, devices and
// prompts.
class TagDatabaseDialog : public TagManagerPanel {};

TEST_F(TagDatabaseDialog, HoldsAPanelOverTheSameTable) {
    orva::TagDatabaseDialog dialog(&tags, &project, &comm);
    EXPECT_EQ(dialog.windowTitle(), "ORVA HMI Studio — Base de Datos de TAGs");
    EXPECT_EQ(dialog.size(), QSize(1500, 900));
    EXPECT_EQ(dialog.minimumSize(), QSize(1100, 650));
    ASSERT_NE(dialog.panel, nullptr);
    // The rows are there before the dialog is shown, so the panel fills its grid while it is being
    // built.
    EXPECT_EQ(dialog.panel->grid_model()->rowCount(), 4);
    dialog.show();
    QApplication::processEvents();
    test::save_snapshot(&dialog, "studio/tag_database_dialog");
    // Added to the fixture's table and not through the dialog, so the new count shows that the
    // panel follows that same table.
    tags.add("Extra", "E1");
    QApplication::processEvents();
    dialog.panel->flush_rebuild();
    EXPECT_EQ(dialog.panel->counter_label()->text(), "5 / 5 TAGs");
    find_button(&dialog, "Cerrar")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace orva_tag_grid_test
