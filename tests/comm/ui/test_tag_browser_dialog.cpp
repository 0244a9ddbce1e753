// The tag browser on real peers: an OPC UA browse on the node-opcua server (limit 3000 passed
// on, busy state, cancel keeps the old tree, Escape mid-browse then destroy), an S7 browse on
// the Snap7 server (learned profile merged into the project); import naming and dedupe; the
// Modbus range table and its 65535 refusal; the S7 button's opener seam.
#include <QCheckBox>
#include <QPushButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "comm/communication_manager.h"
#include "comm/ui/device_task.h"
#include "comm/ui/tag_browser_dialog.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "tests/comm/drivers/s7_test_peer.h"
#include "tests/comm/ui/pump.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/opcua_peer.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// Drives the tag browser dialog through prepared prompt answers, hand-built browse rows and live
// test peers, then checks the tag store, the status text and the buttons. The fixture owns the tag
// store, the project and the manager that each dialog is given by pointer. A test adds its device
// before it builds the dialog and selects nothing itself, so the checks rest on the dialog's own
// initial selection. Browses on real peers run in the background: browse() returns first, and the
// test then waits for browsing() to turn false before it reads the result.
DeviceConfig device(const std::string& name, const std::string& driver, const Json& params = Json::object()) {
    return DeviceConfig(Json{{"name", name}, {"driver", driver}, {"params", params}});
}

// The label is found by its object name and dereferenced at once, so every dialog passed in must
// contain a QLabel named "status".
QString status(QDialog& dialog) { return dialog.findChild<QLabel*>(QStringLiteral("status"))->text(); }
QAbstractButton* button(QDialog& dialog, const char* text) { return find_button(&dialog, QString::fromUtf8(text)); }

// sendEvent delivers the key synchronously, so the dialog has already handled Escape when this
// returns and its state can be checked on the next line.
void press_escape(QWidget& widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
}

// Counts the row itself plus all its descendants, so a folder with three leaves gives 4.
int count_rows(QTreeWidgetItem* row) {
    int n = 1;
    for (int i = 0; i < row->childCount(); ++i) n += count_rows(row->child(i));
    return n;
}
// Adds up the top-level subtrees; an empty tree gives 0. The browse tests use this total to tell
// whether the tree was kept.
int count_rows(QTreeWidget* tree) {
    int n = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) n += count_rows(tree->topLevelItem(i));
    return n;
}

class TagBrowserDialogTest : public test::DialogTest {
protected:
    // Relies on the member order below: tags is built before project, which takes its address, and
    // project before manager, which takes both. Destruction runs the other way round, so no
    // pointer outlives its target.
    TagBrowserDialogTest() : project(&tags), manager(&tags, &project) {}
    // The destructor body runs before the members are destroyed, so background tasks get up to 10
    // s to finish while the store, project and manager still exist. A task that is still running
    // after that fails the test.
    ~TagBrowserDialogTest() override { EXPECT_TRUE(DeviceTask::wait_idle(10000)); }

    test::ScopedDataRoot root;
    TagStore tags;
    HmiProject project;
    CommunicationManager manager;
};

TEST_F(TagBrowserDialogTest, ModbusRangeTable) {
    const std::string id = project.add_device(device("PLC", "MODBUS_TCP", {{"host", "127.0.0.1"}}));
    // Each row gives the prompt answers and the tags they must produce. Offsets advance by the
    // registers a value occupies: three FLOAT32 from 0 land on 0, 2 and 4, two FLOAT64 on 0 and 4.
    // HR and IR addresses carry the type as a suffix, C and DI addresses do not, and only HR and C
    // tags are writable. An empty base still keeps the dot, giving ".0".
    struct Case {
        const char* area;
        int first, count;
        const char* type;
        const char* base;
        std::vector<std::pair<std::string, std::string>> expected;  // name, address
        bool writable;
    } cases[] = {
        {"HR", 0, 3, "FLOAT32", "P", {{"P.0", "HR:0:FLOAT32"}, {"P.2", "HR:2:FLOAT32"}, {"P.4", "HR:4:FLOAT32"}}, true},
        {"IR", 0, 2, "FLOAT64", "I", {{"I.0", "IR:0:FLOAT64"}, {"I.4", "IR:4:FLOAT64"}}, false},
        {"C", 10, 2, "BOOL", "C", {{"C.10", "C:10"}, {"C.11", "C:11"}}, true},
        {"DI", 0, 1, "BOOL", "", {{".0", "DI:0"}}, false},
        {"HR", 65534, 2, "UINT16", "Top", {{"Top.65534", "HR:65534:UINT16"}, {"Top.65535", "HR:65535:UINT16"}}, true},
    };
    TagBrowserDialog dialog(&project, &tags, &manager);
    EXPECT_TRUE(button(dialog, "Crear rango Modbus")->isEnabled());
    EXPECT_FALSE(button(dialog, "Escaneo activo S7-200")->isEnabled());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.area) + " " + c.type);
        // The area, type and base name share one answer queue, in the order they are asked; the
        // start offset and the count come from the integer queue.
        prompts.item_answers = {QString::fromUtf8(c.area), QString::fromUtf8(c.type), QString::fromUtf8(c.base)};
        prompts.integer_answers = {c.first, c.count};
        // A new recorder for each case starts the count at zero. One range must emit a single
        // signal carrying the number of tags, not one signal per tag.
        test::SignalRecorder<int> imported(&dialog, &TagBrowserDialog::tags_imported);
        dialog.create_modbus_range();
        ASSERT_EQ(imported.count(), 1u);
        EXPECT_EQ(std::get<0>(imported.at(0)), static_cast<int>(c.expected.size()));
        for (const auto& [name, address] : c.expected) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(tags.contains(name));
            const Json& row = tags.meta(name);
            EXPECT_EQ(row["address"], address);
            EXPECT_EQ(row["type"], c.type);
            EXPECT_EQ(row["driver"], "MODBUS_TCP");
            EXPECT_EQ(row["device_id"], id);
            EXPECT_EQ(row["writable"], c.writable);
            EXPECT_EQ(row["description"], "Importado por rango Modbus");
        }
        EXPECT_EQ(status(dialog), QStringLiteral("Rango Modbus creado: %1 TAG(s).").arg(c.expected.size()));
    }
    // The proposed base name is the device name and the area.
    EXPECT_EQ(prompts.calls.back().title, QStringLiteral("Prefijo"));

    // Past register 65535: refused before anything is created.
    const std::size_t before = tags.size();
    // Drops the calls recorded by the table cases, so that the first warning found below belongs
    // to this attempt.
    prompts.calls.clear();
    prompts.item_answers = {QStringLiteral("HR"), QStringLiteral("FLOAT32"), QStringLiteral("X")};
    // The first FLOAT32 would fill registers 65534 and 65535, but the second would start at 65536.
    // The last table case, two UINT16 from 65534, ends exactly on 65535 and is accepted.
    prompts.integer_answers = {65534, 2};
    dialog.create_modbus_range();
    ASSERT_FALSE(prompts.of("warning").empty());
    EXPECT_EQ(prompts.of("warning")[0].title, QStringLiteral("Modbus"));
    EXPECT_EQ(prompts.of("warning")[0].text,
              QStringLiteral("El rango supera la dirección 65535. Reduce la cantidad o el offset inicial."));
    // The first value alone would have fitted, so an unchanged size also shows that no partial
    // range was left behind.
    EXPECT_EQ(tags.size(), before);

    // A cancelled prompt stops without effect.
    prompts.item_answers = {QStringLiteral("HR")};
    // The area is answered, then nullopt stands for cancelling the first number prompt.
    prompts.integer_answers = {std::nullopt};
    dialog.create_modbus_range();
    EXPECT_EQ(tags.size(), before);
}

TEST_F(TagBrowserDialogTest, ModbusBrowseShowsTheBoxAndStartsNoThread) {
    project.add_device(device("PLC", "MODBUS_TCP", {{"host", "127.0.0.1"}}));
    TagBrowserDialog dialog(&project, &tags, &manager);
    dialog.browse();
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].title, QStringLiteral("Browse"));
    EXPECT_EQ(prompts.calls[0].text,
              QStringLiteral("Este protocolo no dispone de browse simbólico. Usa Nuevo TAG industrial o Crear rango Modbus."));
    EXPECT_FALSE(dialog.browsing());
    // Checked without any waiting, since a task that had been started could finish before a later
    // check.
    EXPECT_EQ(DeviceTask::running(), 0);
    // The scan button is disabled for a Modbus device, but the method is called directly here, so
    // it has to check the device type itself.
    dialog.open_s7_active_scan();
    EXPECT_EQ(prompts.calls.back().text, QStringLiteral("Selecciona un dispositivo Siemens S7."));
}

TEST_F(TagBrowserDialogTest, ImportSkipsFoldersKnownAddressesAndSuffixesNames) {
    const std::string id = project.add_device(device("Servidor", "OPC_UA", {{"endpoint", "opc.tcp://127.0.0.1:1"}}));
    // Occupies the name that the first browse row will produce, under a different address. Only
    // the name collides, so the import must rename the tag rather than skip it.
    ASSERT_TRUE(tags.add("PLC1.Line_1.Temp", "ns=2;s=Otro", "REAL", "OPC_UA", 0, "", id));
    TagBrowserDialog dialog(&project, &tags, &manager);
    // The folder has an empty address, which is what keeps it out of the import even when it is
    // checked.
    BrowseItem folder("Line 1", "", "OBJECT", false, "Line 1");
    folder.children.emplace_back("Temp", "ns=2;s=Temp", "double", true, "Line 1/Temp");
    // With an empty path the tag name falls back to the item's own name, giving "PLC1.Run" without
    // the folder part.
    folder.children.emplace_back("Run", "ns=2;s=Run", "Boolean", false, "");
    folder.children.emplace_back("Copia", "ns=2;s=Temp", "Float", true, "Copia");  // same address
    // Fills the tree directly, so the test needs no server; a null parent makes the folder a
    // top-level row.
    dialog._add_browse_item(nullptr, folder);
    QTreeWidgetItem* top = dialog.tree()->topLevelItem(0);
    ASSERT_EQ(top->childCount(), 3);
    EXPECT_EQ(top->child(0)->text(3), QStringLiteral("Sí"));
    EXPECT_EQ(top->child(1)->text(3), QStringLiteral("No"));
    top->setCheckState(0, Qt::Checked);
    for (int i = 0; i < 3; ++i) top->child(i)->setCheckState(0, Qt::Checked);
    by_test_id<QLineEdit>(&dialog, QStringLiteral("prefix"))->setText(QStringLiteral("PLC1."));

    test::SignalRecorder<int> imported(&dialog, &TagBrowserDialog::tags_imported);
    dialog.import_checked();
    ASSERT_EQ(imported.count(), 1u);
    // Temp and Run are imported. Copia is skipped because Temp took the same address earlier in
    // this very pass, so known addresses have to include those just added.
    EXPECT_EQ(std::get<0>(imported.at(0)), 2);
    ASSERT_TRUE(tags.contains("PLC1.Line_1.Temp_2"));
    EXPECT_EQ(tags.meta("PLC1.Line_1.Temp_2")["type"], "LREAL");
    EXPECT_EQ(tags.meta("PLC1.Line_1.Temp_2")["description"], "Importado desde Servidor");
    EXPECT_EQ(tags.meta("PLC1.Line_1.Temp_2")["driver"], "OPC_UA");
    ASSERT_TRUE(tags.contains("PLC1.Run"));
    EXPECT_EQ(tags.meta("PLC1.Run")["type"], "BOOL");
    EXPECT_EQ(tags.meta("PLC1.Run")["writable"], false);
    EXPECT_FALSE(tags.contains("PLC1.Line_1"));
    EXPECT_FALSE(tags.contains("PLC1.Copia"));
    EXPECT_EQ(status(dialog), QStringLiteral("Importados: 2 TAG(s). Omitidos por dirección ya existente: 1."));

    // The rows are still checked, so a second import finds all three addresses known. It skips 3,
    // not 4, as the folder is not counted, and the signal is still emitted with 0.
    dialog.import_checked();
    EXPECT_EQ(std::get<0>(imported.at(1)), 0);
    EXPECT_EQ(status(dialog), QStringLiteral("Importados: 0 TAG(s). Omitidos por dirección ya existente: 3."));
}

TEST_F(TagBrowserDialogTest, NormalizeTypeTable) {
    // Matching ignores case, an empty type falls back to REAL, and a type without a mapping is
    // passed through in upper case.
    const std::pair<const char*, const char*> cases[] = {{"Boolean", "BOOL"}, {"int16", "INT"},  {"Int32", "DINT"},
                                                         {"float", "REAL"},   {"Double", "LREAL"}, {"", "REAL"},
                                                         {"uint32", "UINT32"}, {"OBJECT", "OBJECT"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(_normalize_type(in), out) << in;
}

// The three browses share one dialog and build on each other: the first fills the tree that the
// two cancelled ones must keep, and the Escape case comes last because it closes the dialog.
TEST_F(TagBrowserDialogTest, OpcUaBrowseCancelAndEscape) {
    test::OpcUaPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    DeviceConfig ua = device("Servidor UA", "OPC_UA", {{"endpoint", peer.endpoint()}});
    ua.timeout_s = 5.0;
    project.add_device(ua);
    TagBrowserDialog dialog(&project, &tags, &manager);
    dialog.show();
    EXPECT_FALSE(button(dialog, "Crear rango Modbus")->isEnabled());

    dialog.browse();
    ASSERT_TRUE(dialog.browsing());
    EXPECT_EQ(status(dialog), QStringLiteral("Examinando dispositivo en segundo plano..."));
    for (const char* text : {"Examinar", "Importar seleccionados", "Cerrar", "Crear rango Modbus", "Escaneo activo S7-200"})
        EXPECT_FALSE(button(dialog, text)->isEnabled()) << text;
    EXPECT_TRUE(button(dialog, "Cancelar examen")->isEnabled());
    EXPECT_FALSE(dialog.device_list()->isEnabled());
    test::shot(&dialog, QStringLiteral("tagbrowser_busy"));
    ASSERT_TRUE(test::pump_until([&] { return !dialog.browsing(); }, 60000));
    ASSERT_TRUE(prompts.of("critical").empty()) << prompts.of("critical")[0].text.toStdString();
    // Serves as the baseline for both cancelled browses below.
    const int rows = count_rows(dialog.tree());
    EXPECT_GT(rows, 2000);  // more than the driver default: the dialog's 3000 was passed on
    EXPECT_LE(rows, TagBrowserDialog::NODE_LIMIT);
    EXPECT_TRUE(status(dialog).startsWith(QStringLiteral("Browse completado: ")));
    EXPECT_TRUE(button(dialog, "Cerrar")->isEnabled());
    EXPECT_FALSE(button(dialog, "Cancelar examen")->isEnabled());
    test::shot(&dialog, QStringLiteral("tagbrowser_tree"));

    // Cancel: the old tree stays.
    dialog.browse();
    // Cancelling is only a request: the status changes at once, but browsing() stays true until
    // the background browse has ended, hence the wait before the final text is checked.
    dialog.cancel_browse();
    EXPECT_EQ(status(dialog), QStringLiteral("Cancelando examen..."));
    ASSERT_TRUE(test::pump_until([&] { return !dialog.browsing(); }, 60000));
    EXPECT_EQ(status(dialog), QStringLiteral("Examen cancelado por el usuario."));
    EXPECT_EQ(count_rows(dialog.tree()), rows);

    // Escape mid-browse cancels; the dialog closes when the browse ends.
    dialog.browse();
    press_escape(dialog);
    // Closing is deferred while the browse runs, so the dialog must still be visible right after
    // the key press.
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(test::pump_until([&] { return !dialog.browsing(); }, 60000));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(count_rows(dialog.tree()), rows);
}

TEST_F(TagBrowserDialogTest, DestroyedMidBrowseLeavesNoThread) {
    // Declared outside the inner block so that the server outlives the dialog and the browse it
    // started.
    test::OpcUaPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    project.add_device(device("Servidor UA", "OPC_UA", {{"endpoint", peer.endpoint()}}));
    {
        TagBrowserDialog dialog(&project, &tags, &manager);
        dialog.show();
        dialog.browse();
        // The block ends right after this, destroying the dialog without waiting for the cancelled
        // browse to finish.
        press_escape(dialog);
    }
    EXPECT_TRUE(DeviceTask::wait_idle(10000));
    // A browse whose dialog is gone must not report its outcome in a message box.
    EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(TagBrowserDialogTest, S7BrowseMergesTheLearnedProfileAndOpensTheScanner) {
    test::S7TestServer server;
    const std::string id = project.add_device(server.device("PLC S7"));
    TagBrowserDialog dialog(&project, &tags, &manager);
    EXPECT_TRUE(button(dialog, "Escaneo activo S7-200")->isEnabled());
    dialog.browse();
    ASSERT_TRUE(test::pump_until([&] { return !dialog.browsing(); }, 30000));
    ASSERT_TRUE(prompts.of("critical").empty()) << prompts.of("critical")[0].text.toStdString();
    EXPECT_GT(dialog.tree()->topLevelItemCount(), 0);
    // The browse result has to reach the device stored in the project, not just a copy used by the
    // background task.
    EXPECT_TRUE(project.devices.at(id).params.contains("_last_good_connection_profile"));
    EXPECT_FALSE(button(dialog, "Crear rango Modbus")->isEnabled());
    EXPECT_TRUE(button(dialog, "Escaneo activo S7-200")->isEnabled());

    QString opened;
    TagBrowserDialog::set_s7_scanner_opener(
        [&opened](QWidget*, HmiProject*, TagStore*, const QString& device_id, std::function<void(int)> imported) {
            opened = device_id;
            imported(4);
        });
    test::SignalRecorder<int> forwarded(&dialog, &TagBrowserDialog::tags_imported);
    dialog.open_s7_active_scan();
    // Reset before the assertions, because a failing ASSERT returns early and would leave behind
    // an opener that refers to the local variable "opened".
    TagBrowserDialog::set_s7_scanner_opener(nullptr);
    EXPECT_EQ(opened, QString::fromStdString(id));
    ASSERT_EQ(forwarded.count(), 1u);
    // The count given to the callback must come out unchanged through the dialog's own signal.
    EXPECT_EQ(std::get<0>(forwarded.at(0)), 4);
}

}  // namespace
}  // namespace orva
