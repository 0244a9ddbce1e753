// The Kepware explorer on an in-test Configuration API peer: driver table and tree labels,
// counts, tag-only tick boxes and double clicks, the import (names, addresses, the five
// kepware_* keys, one extra structure_changed), a 401 and a non-JSON answer keeping the old
// tree, a silent server cancelled and closed on, the definitions view, no device, the
// clear-text warning.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>

#include "comm/ui/device_task.h"
#include "comm/ui/kepware_explorer_dialog.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "tests/comm/ui/pump.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/http_test_server.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using test::PeerReply;

// Serves a small Kepware project from an HTTP peer and drives the explorer dialog through reads,
// failures, cancels and imports against it. The mode picks how the peer answers: the route
// function looks at it first and reaches its table of paths only in Ok. A test changes the mode
// between reads while one dialog stays open, which shows what survives a failed read. Reads run on
// a DeviceTask, so a test pumps events until busy() is false, and the fixture waits for the last
// worker before its members go away.
enum class Mode { Ok, Unauthorized, NotJson, Silent };
// Global because the peer is given a plain function that can carry no state; atomic so that a test
// can switch it while the peer is serving.
std::atomic<Mode> g_mode{Mode::Ok};

// Builds the peer's answer. Any mode but Ok answers every path alike; in Ok the first matching
// path wins and an unlisted one gets a 404.
PeerReply route(const QByteArray& full) {
    // The paths below are compared relative to the API root, without the "/config/v1" prefix that
    // the device is configured with.
    const QByteArray p = test::api_path(full);
    switch (g_mode.load()) {
    case Mode::Unauthorized: return {401, "Unauthorized", "sin credenciales", {}};
    case Mode::NotJson: return {200, "OK", "<html>no</html>", {}};
    case Mode::Silent: {
        PeerReply r;
        r.silent = true;
        return r;
    }
    case Mode::Ok: break;
    }
    if (p == "doc/drivers")
        return PeerReply::json(R"([{"common.ALLTYPES_NAME":"Modbus TCP/IP Ethernet"},{"common.ALLTYPES_NAME":"Simulator"}])");
    // Must come before the general Simulator prefix on the next line, which would match as well
    // and hide the error. DefinitionsView needs one failing part among good ones.
    if (p.startsWith("doc/drivers/Simulator/models")) return {500, "Error", "no models", {}};
    // The accented letter checks that UTF-8 survives from the answer to the text view.
    if (p.startsWith("doc/drivers/Simulator/")) return PeerReply::json(R"([{"nombre":"Señal"}])");
    if (p == "project/channels")
        return PeerReply::json(
            R"([{"common.ALLTYPES_NAME":"Channel1","servermain.MULTIPLE_TYPES_DEVICE_DRIVER":"Simulator"}])");
    if (p == "project/channels/Channel1/devices")
        return PeerReply::json(R"([{"common.ALLTYPES_NAME":"Device1","servermain.MULTIPLE_TYPES_DEVICE_DRIVER":"Simulator"}])");
    // Tag1 has neither access nor description and so exercises the fallbacks, while the second tag
    // gives both. Its name holds a blank and markup for the naming and tooltip checks.
    if (p == "project/channels/Channel1/devices/Device1/tags")
        return PeerReply::json(R"([
          {"common.ALLTYPES_NAME":"Tag1","servermain.TAG_ADDRESS":"R0001","servermain.TAG_DATA_TYPE":8},
          {"common.ALLTYPES_NAME":"Tag <b>2</b> x","servermain.TAG_ADDRESS":"K0002","servermain.TAG_DATA_TYPE":1,
           "servermain.TAG_READ_WRITE_ACCESS":0,"common.ALLTYPES_DESCRIPTION":"Bit de marcha"}])");
    if (p == "project/channels/Channel1/devices/Device1/tag_groups")
        return PeerReply::json(R"([{"common.ALLTYPES_NAME":"Grupo"}])");
    if (p == "project/channels/Channel1/devices/Device1/tag_groups/Grupo/tags")
        return PeerReply::json(R"([{"common.ALLTYPES_NAME":"G1","servermain.TAG_ADDRESS":"R0100","servermain.TAG_DATA_TYPE":8}])");
    return {404, "Not Found", "{}", {}};
}

// What a tooltip shows.
QString shown(const QString& tip) {
    // Plain text passes unchanged; rich text is rendered, which turns escaped characters back into
    // what the user reads. Tests can thus compare the visible text whichever form the dialog
    // chose.
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Searches the whole tree, nested rows included, for the address in column 1 and gives the first
// match, or null when there is none.
QTreeWidgetItem* find_row(QTreeWidget* tree, const QString& address) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(1) == address) return *it;
    return nullptr;
}

// Holds the peer, a project and the tag store for one dialog test, with the prompts recorder
// inherited from the base.
class KepwareExplorerTest : public test::DialogTest {
protected:
    KepwareExplorerTest() : project(&tags) { g_mode = Mode::Ok; }
    // The body runs before the members are destroyed, so a worker still reading finds its peer
    // alive. Ok is set first so that requests made from now on are answered.
    ~KepwareExplorerTest() override {
        g_mode = Mode::Ok;
        EXPECT_TRUE(DeviceTask::wait_idle(15000));
    }
    // Adds a Kepware device that points at the peer and returns its id. Entries of extra are
    // applied last, so they replace a default with the same key.
    std::string add_device(Json extra = Json::object()) {
        Json params{{"config_api", peer.url("/config/v1")}};
        for (auto it = extra.begin(); it != extra.end(); ++it) params[it.key()] = it.value();
        // The two-second timeout is far below the 15 s that wait_idle allows, which leaves room
        // for a read on a silent peer to give up.
        DeviceConfig d(Json{{"name", "KEP01"}, {"driver", "KEPWARE_NATIVE"}, {"timeout_s", 2.0}, {"params", params}});
        return project.add_device(d);
    }
    // Starts a read and waits for its end. A failed ASSERT leaves this helper but not the calling
    // test, so callers check the outcome themselves.
    void read(KepwareNativeExplorerDialog& dialog) {
        dialog.refresh();
        ASSERT_TRUE(test::pump_until([&] { return !dialog.busy(); }, 20000));
    }

    // Declared first and so destroyed last: the data root stays in place while the other members
    // are torn down.
    test::ScopedDataRoot root;
    test::HttpTestServer peer{&route};
    TagStore tags;
    HmiProject project;
};

// One dialog lives through a good read, two failed ones, a cancel and a close. The single channel
// and two drivers of the first read are the reference for all later checks.
TEST_F(KepwareExplorerTest, ReadShowsDriversAndTreeAndErrorsKeepIt) {
    add_device();
    KepwareNativeExplorerDialog dialog(&project, &tags, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.info_label()->text(),
              QStringLiteral("Este explorador lee la Configuration API de Kepware. No está mostrando solamente el namespace OPC UA."));
    read(dialog);
    // The streamed text is evaluated only when the check fails, and then the list has a first
    // entry.
    ASSERT_TRUE(prompts.calls.empty()) << prompts.calls[0].text.toStdString();
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Drivers detectados: 2 · Channels configurados: 1"));
    ASSERT_EQ(dialog.driver_table()->rowCount(), 2);
    EXPECT_EQ(dialog.driver_table()->item(0, 1)->text(), QStringLiteral("Sí"));
    EXPECT_EQ(dialog.driver_table()->item(0, 2)->text(), QStringLiteral("Configuration API"));
    ASSERT_EQ(dialog.tree()->topLevelItemCount(), 1);
    QTreeWidgetItem* channel = dialog.tree()->topLevelItem(0);
    EXPECT_EQ(channel->text(0), QStringLiteral("CHANNEL · Channel1 → Simulator"));
    EXPECT_TRUE(channel->isExpanded());
    ASSERT_EQ(channel->childCount(), 1);
    EXPECT_EQ(channel->child(0)->text(0), QStringLiteral("DEVICE · Device1 → Simulator"));
    EXPECT_TRUE(channel->child(0)->isExpanded());
    QTreeWidgetItem* group = nullptr;
    // Tags and groups are siblings under the device, so the group is found by its label instead of
    // a fixed index.
    for (int i = 0; i < channel->child(0)->childCount(); ++i)
        if (channel->child(0)->child(i)->text(0).startsWith(QStringLiteral("GROUP · "))) group = channel->child(0)->child(i);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->text(0), QStringLiteral("GROUP · Grupo"));
    QTreeWidgetItem* tag = find_row(dialog.tree(), QStringLiteral("Channel1.Device1.Tag1"));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(shown(tag->toolTip(0)),
              QStringLiteral("Kepware driver: Simulator\nDevice address: R0001\nItem ID: Channel1.Device1.Tag1"));
    QTreeWidgetItem* html = find_row(dialog.tree(), QStringLiteral("Channel1.Device1.Tag <b>2</b> x"));
    ASSERT_NE(html, nullptr);
    // A server-given name shows as written, never as markup.
    EXPECT_FALSE(html->toolTip(0).contains(QStringLiteral("<b>")));
    EXPECT_TRUE(shown(html->toolTip(0)).endsWith(QStringLiteral("Item ID: Channel1.Device1.Tag <b>2</b> x")));

    // Double clicks tick tag rows only.
    Q_EMIT dialog.tree()->itemDoubleClicked(channel, 0);
    EXPECT_FALSE(channel->flags() & Qt::ItemIsUserCheckable);
    Q_EMIT dialog.tree()->itemDoubleClicked(tag, 0);
    EXPECT_EQ(tag->checkState(0), Qt::Checked);
    // The second double click unticks the row again, which proves a toggle and not just a set.
    Q_EMIT dialog.tree()->itemDoubleClicked(tag, 0);
    EXPECT_EQ(tag->checkState(0), Qt::Unchecked);
    dialog.tabs()->setCurrentIndex(0);
    test::shot(&dialog, QStringLiteral("kepware_drivers"));
    dialog.tabs()->setCurrentIndex(1);
    test::shot(&dialog, QStringLiteral("kepware_tree"));

    // The texts are compared as beginnings, because the 401 message goes on after the colon.
    const struct {
        Mode mode;
        const char* text;
    } errors[] = {{Mode::Unauthorized, "Kepware Config API HTTP 401: "}, {Mode::NotJson, "Kepware respondió contenido no JSON."}};
    for (const auto& e : errors) {
        SCOPED_TRACE(e.text);
        prompts.calls.clear();
        g_mode = e.mode;
        // The row counts checked after this read are those of the good one: a failed read must not
        // clear the tree or the table.
        read(dialog);
        ASSERT_EQ(prompts.calls.size(), 1u);
        EXPECT_EQ(prompts.calls[0].title, QStringLiteral("Kepware Config API"));
        EXPECT_TRUE(prompts.calls[0].text.startsWith(QString::fromUtf8(e.text))) << prompts.calls[0].text.toStdString();
        EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Error."));
        EXPECT_EQ(dialog.tree()->topLevelItemCount(), 1);
        EXPECT_EQ(dialog.driver_table()->rowCount(), 2);
    }

    // A silent server: "Cancelar" ends the wait at once and the late answer goes nowhere.
    prompts.calls.clear();
    // The peer now accepts a request but never answers it, so the read stays pending until it is
    // cancelled or times out.
    g_mode = Mode::Silent;
    dialog.refresh();
    EXPECT_TRUE(dialog.busy());
    EXPECT_FALSE(find_button(&dialog, QStringLiteral("Leer Kepware"))->isEnabled());
    dialog.refresh();  // one at a time
    dialog.cancel_read();
    EXPECT_FALSE(dialog.busy());
    EXPECT_TRUE(find_button(&dialog, QStringLiteral("Leer Kepware"))->isEnabled());
    // The dialog is free at once, but its worker may still sit in the request; this waits for the
    // real end, so that the pump after it sees any late answer.
    EXPECT_TRUE(DeviceTask::wait_idle(15000));
    test::pump_until([] { return false; }, 100);
    EXPECT_TRUE(prompts.calls.empty());
    EXPECT_EQ(dialog.tree()->topLevelItemCount(), 1);

    // Closing while a read hangs gives it up at once; nothing shows later.
    dialog.refresh();
    // A new read must start after a cancelled one; otherwise the close below would have nothing to
    // give up.
    ASSERT_TRUE(dialog.busy());
    dialog.reject();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.busy());
    EXPECT_TRUE(DeviceTask::wait_idle(15000));
    test::pump_until([] { return false; }, 100);
    EXPECT_TRUE(prompts.calls.empty());
    EXPECT_EQ(dialog.tree()->topLevelItemCount(), 1);
}

// Ticks both device-level tags and follows them into the tag store, then imports them again.
TEST_F(KepwareExplorerTest, ImportWritesNamesAddressesAndKepwareKeys) {
    const std::string id = add_device();
    KepwareNativeExplorerDialog dialog(&project, &tags, nullptr);
    read(dialog);
    for (const char* address : {"Channel1.Device1.Tag1", "Channel1.Device1.Tag <b>2</b> x"})
        find_row(dialog.tree(), QString::fromUtf8(address))->setCheckState(0, Qt::Checked);
    // The blanks around the prefix must be trimmed, or they would end up in the names as
    // underscores.
    by_test_id<QLineEdit>(&dialog, QStringLiteral("prefix"))->setText(QStringLiteral(" KEP. "));
    // Connected after the read and before the import, so the counts below belong to the import
    // alone.
    test::SignalRecorder<> structure(&tags, &TagStore::structure_changed);
    test::SignalRecorder<int> imported(&dialog, &KepwareNativeExplorerDialog::tags_imported);
    dialog.import_checked();
    ASSERT_EQ(imported.count(), 1u);
    EXPECT_EQ(std::get<0>(imported.at(0)), 2);
    EXPECT_EQ(structure.count(), 3u);  // one per tag and one more
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Importados desde Kepware: 2 TAG(s)."));
    ASSERT_TRUE(tags.contains("KEP.Channel1.Device1.Tag1"));
    const Json& one = tags.meta("KEP.Channel1.Device1.Tag1");
    EXPECT_EQ(one["address"], "Channel1.Device1.Tag1");
    EXPECT_EQ(one["driver"], "KEPWARE_NATIVE");
    EXPECT_EQ(one["device_id"], id);
    // The peer gave Tag1 no description, so one is put together from the driver and the device
    // address.
    EXPECT_EQ(one["description"], "Kepware Simulator · R0001");
    EXPECT_EQ(one["kepware_driver"], "Simulator");
    EXPECT_EQ(one["kepware_channel"], "Channel1");
    EXPECT_EQ(one["kepware_device"], "Device1");
    EXPECT_EQ(one["kepware_device_address"], "R0001");
    // An access value missing from the answer is stored as an empty text; the second tag's 0 is
    // stored as "0" and makes it not writable.
    EXPECT_EQ(one["kepware_access"], "");
    // The name has underscores for the blanks, while the address must keep them: it is the item id
    // that Kepware itself knows.
    const std::string blank = "KEP.Channel1.Device1.Tag_<b>2</b>_x";
    ASSERT_TRUE(tags.contains(blank));
    EXPECT_EQ(tags.meta(blank)["address"], "Channel1.Device1.Tag <b>2</b> x");
    EXPECT_EQ(tags.meta(blank)["description"], "Bit de marcha");
    EXPECT_EQ(tags.meta(blank)["writable"], false);
    EXPECT_EQ(tags.meta(blank)["kepware_access"], "0");

    dialog.import_checked();  // no dedupe: a second copy under a suffixed name
    // The rows are still ticked after the first import, so the second run creates both again.
    EXPECT_TRUE(tags.contains("KEP.Channel1.Device1.Tag1_2"));
}

// Asks for the definitions first without and then with a selected driver.
TEST_F(KepwareExplorerTest, DefinitionsView) {
    add_device();
    KepwareNativeExplorerDialog dialog(&project, &tags, nullptr);
    read(dialog);
    // Clears the current cell, so the request is refused with a hint instead of using a leftover
    // row.
    dialog.driver_table()->setCurrentCell(-1, -1);
    dialog.show_selected_driver_definitions();
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].title, QStringLiteral("Driver Kepware"));
    EXPECT_EQ(prompts.calls[0].text, QStringLiteral("Selecciona un driver en la pestaña Drivers Kepware."));
    // The peer lists Simulator second, hence row 1.
    dialog.driver_table()->selectRow(1);  // Simulator
    dialog.show_selected_driver_definitions();
    ASSERT_TRUE(test::pump_until([&] { return !dialog.busy(); }, 20000));
    const QString text = dialog.definitions()->toPlainText();
    EXPECT_TRUE(dialog.definitions()->isReadOnly());
    EXPECT_EQ(dialog.tabs()->currentIndex(), 2);
    // The line break and the two blanks are part of the check: the JSON must be shown indented.
    EXPECT_TRUE(text.contains(QStringLiteral("\n  \"driver\": \"Simulator\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Señal")));
    // The models path answers with a 500. That failure is noted under this key inside the result,
    // and the parts that could be read are still shown.
    EXPECT_TRUE(text.contains(QStringLiteral("_orva_error")));
    test::shot(&dialog, QStringLiteral("kepware_definitions"));
}

// Two dialogs on the same project, before and after a Kepware device exists. Neither starts a
// read.
TEST_F(KepwareExplorerTest, NoDeviceAndClearTextWarning) {
    {
        KepwareNativeExplorerDialog dialog(&project, &tags, nullptr);
        // Without a device there is nothing to read or import, so all three actions are disabled
        // and the label says where to create one.
        for (const char* text : {"Leer Kepware", "Ver definiciones del driver", "Importar TAGs seleccionados"})
            EXPECT_FALSE(find_button(&dialog, QString::fromUtf8(text))->isEnabled()) << text;
        EXPECT_EQ(dialog.info_label()->text(),
                  QStringLiteral("No existe ningún dispositivo 'Kepware nativo'. Créalo primero en Comunicación → "
                                 "Dispositivos / Drivers."));
        test::shot(&dialog, QStringLiteral("kepware_nodevice"));
    }
    project.add_device(DeviceConfig(Json{{"name", "Remoto"},
                                         {"driver", "KEPWARE_NATIVE"},
                                         {"params", {{"config_api", "http://kep01:57412/config/v1"},
                                                     {"config_username", "ingeniero"}}}}));
    KepwareNativeExplorerDialog dialog(&project, &tags, nullptr);
    // A user name together with an http address is what brings up the warning. The dialog appends
    // it to its usual text, so just the end is compared.
    EXPECT_TRUE(dialog.info_label()->text().endsWith(QStringLiteral(" Aviso: usuario y contraseña viajan sin cifrar (http).")));
}

}  // namespace
}  // namespace orva
