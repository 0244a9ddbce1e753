// Connector dialogs: the editor's field rules over kind x source x trigger x retention,
// value() trims, defaults, lists and secrets as typed, masked secret fields, the receiver
// assistant against a recording service; the list's cells (default state, redacted
// destination and error), Cancel leaving the project, test and send against a recording
// integration manager (unsaved list, the three send outcomes, manager put back on Cancel),
// one id for an id-less record, and a real loopback receiver stopped when the list closes.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <functional>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "stage4/connector_model.h"
#include "stage4/integration_control.h"
#include "stage4/integration_manager.h"
#include "stage4/local_receiver.h"
#include "stage4/receiver_service.h"
#include "stage4/ui/connector_dialogs.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/http_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// Each call stores its arguments before it runs the hook or throws, so the vectors count attempts,
// including those that end in an Error. The answers come from plain fields that a test may change
// between calls.
class RecordingIntegration : public IntegrationControl {
public:
    void configure(const Json& connectors) override { configured.push_back(connectors); }
    std::pair<bool, std::string> test(const std::string& id) override {
        tested.push_back(id);
        // The hook runs synchronously, with the caller still on the stack. A dialog method called
        // from it therefore meets a test or send that has not returned yet.
        if (during) during();
        if (!throw_text.empty()) throw Error(throw_text);
        return test_answer;
    }
    bool trigger(const std::string& id, const std::string& reason) override {
        triggered.emplace_back(id, reason);
        if (during) during();
        if (!throw_text.empty()) throw Error(throw_text);
        return trigger_answer;
    }
    // Hands out a reference to one map that is cleared and refilled on each call. The reference
    // itself stays good, but its entries reflect state_map as it was at the last call.
    const std::map<std::string, Json>& states() const override {
        shown.clear();
        for (const auto& item : state_map.items()) shown[item.key()] = item.value();
        return shown;
    }
    std::vector<Json> configured;
    std::vector<std::string> tested;
    std::vector<std::pair<std::string, std::string>> triggered;
    std::pair<bool, std::string> test_answer{true, "Conexión correcta"};
    bool trigger_answer = true;
    // Keyed by connector id, one state object per connector. A connector with no entry here is how
    // a test gets the default cells.
    Json state_map = Json::object();
    // Mutable because states() is const yet has to rebuild the map it returns by reference.
    mutable std::map<std::string, Json> shown;
    std::function<void()> during;  // runs inside test and trigger
    std::string throw_text;         // raised by test and trigger when set
};

// Keeps its state in one map: start adds an id, stop erases it, and status and open_viewer look it
// up. No socket or process is involved, so the port and PID are fixed numbers.
class RecordingReceivers : public ReceiverService {
public:
    std::string generate_kit(const Json& connector, const std::string& folder, bool) override {
        kits.push_back(connector);
        // The connector is recorded before this throw, so a refused kit still appears in kits.
        if (fail) throw Error("sin permiso");
        return folder + "/kit";
    }
    LocalReceiverStart start(const Json& connector, int, bool) override {
        // Throws before the id is added, so a failed start leaves nothing running.
        if (fail) throw Error("puerto ocupado");
        running[to_text(connector["connector_id"])] = true;
        return {"http://127.0.0.1:18082/ingest.php", "http://127.0.0.1:18082/viewer.php", 4242};
    }
    // An empty optional means that no receiver runs for this id. The lower-case kind reaches the
    // editor's status line as INTERNAL.
    std::optional<Json> status(const std::string& id) override {
        if (!running.count(id)) return std::nullopt;
        return Json{{"kind", "internal"}, {"port", 18082}};
    }
    bool open_viewer(const std::string& id) override { return running.count(id) > 0; }
    bool stop(const std::string& id) override {
        // The id is logged even when nothing was running; only the return value tells the two
        // cases apart. A test on stopped thus sees needless stops too.
        stopped.push_back(id);
        return running.erase(id) > 0;
    }
    bool fail = false;
    std::vector<Json> kits;
    // Only the presence of a key counts; the bool is not read.
    std::map<std::string, bool> running;
    std::vector<std::string> stopped;
};

// One marker serves as API key, password and part of error texts. A single search for it in cells,
// tooltips and messages then finds a leak whichever field it came from.
const char* SECRET = "S3cr3tSentinel";

// The dialogs are locals of each test body, so they are destroyed before the receivers member
// whose address they are given.
class ConnectorEdit : public test::DialogTest {
protected:
    QStringList names{"T1", "T2"};
    RecordingReceivers receivers;
    // W must match the real widget class of the field. qobject_cast gives null for any other type,
    // and the tests dereference the result directly.
    template <typename W>
    static W* at(ConnectorEditDialog& dialog, const char* key) {
        return qobject_cast<W*>(dialog.field(key));
    }
};

// Opens a stored record per row and checks what the editor makes of it: a trigger that does not
// suit the source is replaced, and the enabled flags follow from kind, source, trigger and
// retention together.
TEST_F(ConnectorEdit, FieldRulesTable) {
    struct Case {
        const char *kind, *source, *trigger;
        int retention;
        const char* want_trigger;
        bool trigger_on, interval_on, tag_on, mode_on, rows_on, strategy_on;
    };
    // The flags run in the order trigger, interval, tag, mode, rows, strategy. In row 2,
    // TAG_SAMPLES turns a stored ACTION into INTERVAL and locks the trigger, while retention 0
    // switches the strategy off. In the last row retention is 5, yet rows and strategy are both
    // off because the kind is HTTP.
    const Case cases[] = {
        {"HTTP", "ALARM_EVENTS", "TAG_CHANGE", 10, "SOURCE_EVENT", false, false, false, false, false, false},
        {"MYSQL", "TAG_SAMPLES", "ACTION", 0, "INTERVAL", false, true, false, true, true, false},
        {"MYSQL", "CURRENT_TAGS", "TAG_CHANGE", 5, "TAG_CHANGE", true, false, true, true, true, true},
        {"MYSQL", "HISTORIAN", "INTERVAL", 5, "INTERVAL", true, true, false, true, true, true},
        {"MYSQL", "AUDIT_EVENTS", "INTERVAL", 5, "SOURCE_EVENT", false, false, false, false, true, true},
        {"HTTP", "ALARM_HISTORY", "ACTION", 5, "ACTION", true, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + "/" + c.source + "/" + c.trigger);
        // A new dialog per row means that the rules are applied to the loaded record, with no
        // state carried over from the row before.
        ConnectorEditDialog dialog(names,
                                   Json{{"kind", c.kind}, {"source", c.source}, {"trigger", c.trigger},
                                        {"retention_rows", c.retention}, {"write_mode", "SNAPSHOT_REPLACE"}},
                                   nullptr, &receivers);
        EXPECT_EQ(at<KeyedCombo>(dialog, "trigger")->current_key(), c.want_trigger);
        EXPECT_EQ(dialog.field("trigger")->isEnabled(), c.trigger_on);
        EXPECT_EQ(dialog.field("interval_seconds")->isEnabled(), c.interval_on);
        EXPECT_EQ(dialog.field("trigger_tag")->isEnabled(), c.tag_on);
        EXPECT_EQ(dialog.field("write_mode")->isEnabled(), c.mode_on);
        EXPECT_EQ(dialog.field("retention_rows")->isEnabled(), c.rows_on);
        EXPECT_EQ(dialog.field("retention_strategy")->isEnabled(), c.strategy_on);
        // Each record asks for SNAPSHOT_REPLACE, but the two event sources force APPEND_LOG. The
        // HTTP ALARM_HISTORY row still reads SNAPSHOT_REPLACE although its field is disabled, so
        // disabling a field does not reset it.
        const bool direct = std::string(c.source) == "ALARM_EVENTS" || std::string(c.source) == "AUDIT_EVENTS";
        EXPECT_EQ(at<KeyedCombo>(dialog, "write_mode")->current_key(), direct ? "APPEND_LOG" : "SNAPSHOT_REPLACE");
        // These two stay enabled in the HTTP rows as well: the kind locks the write mode and
        // retention fields, not the host or the CA file.
        EXPECT_TRUE(dialog.field("host")->isEnabled());
        EXPECT_TRUE(dialog.field("ssl_ca")->isEnabled());
    }
}

TEST_F(ConnectorEdit, SourceChangesAndBadStoredValues) {
    // An unknown source falls back to TAG_SAMPLES, which in turn fixes the trigger at INTERVAL.
    // The interval of 100000 is cut to 86400, the number of seconds in a day.
    ConnectorEditDialog dialog(names, Json{{"source", "NOPE"}, {"interval_seconds", 100000}}, nullptr, &receivers);
    EXPECT_EQ(at<KeyedCombo>(dialog, "source")->current_key(), "TAG_SAMPLES");
    EXPECT_EQ(at<KeyedCombo>(dialog, "trigger")->current_key(), "INTERVAL");
    EXPECT_EQ(dialog.value()["interval_seconds"], 86400);
    at<KeyedCombo>(dialog, "source")->select_key("ALARM_EVENTS");
    EXPECT_FALSE(dialog.field("trigger")->isEnabled());
    EXPECT_FALSE(dialog.field("interval_seconds")->isEnabled());
    // Leaving an event source unlocks the trigger but does not bring back the earlier one:
    // SOURCE_EVENT stays selected, so the interval remains disabled until INTERVAL is picked by
    // hand.
    at<KeyedCombo>(dialog, "source")->select_key("CURRENT_TAGS");
    EXPECT_TRUE(dialog.field("trigger")->isEnabled());
    EXPECT_EQ(at<KeyedCombo>(dialog, "trigger")->current_key(), "SOURCE_EVENT");
    EXPECT_FALSE(dialog.field("interval_seconds")->isEnabled());
    at<KeyedCombo>(dialog, "trigger")->select_key("INTERVAL");
    EXPECT_TRUE(dialog.field("interval_seconds")->isEnabled());
    // The kind has to be MYSQL first, because under HTTP the strategy is disabled whatever the row
    // limit is, and the checks below would prove nothing about the limit.
    at<QComboBox>(dialog, "kind")->setCurrentText("MYSQL");
    // Zero means no limit, so the box shows words in place of a number and there is no overflow
    // strategy to choose.
    at<QSpinBox>(dialog, "retention_rows")->setValue(0);
    EXPECT_EQ(at<QSpinBox>(dialog, "retention_rows")->text(), "Sin límite");
    EXPECT_FALSE(dialog.field("retention_strategy")->isEnabled());
    // Any step from zero to a positive limit must bring the strategy back; here 0 becomes 3.
    at<QSpinBox>(dialog, "retention_rows")->setValue(3);
    EXPECT_TRUE(dialog.field("retention_strategy")->isEnabled());
}

// Types awkward text into the fields and reads it back through value(), without running
// validation. Values that the test leaves alone must come back as they were stored.
TEST_F(ConnectorEdit, ValueTrimsDefaultsListsAndSecrets) {
    ConnectorEditDialog dialog(names, Json{{"connector_id", "CONN_X"}, {"max_rows", 77}, {"verify_https", false}},
                               nullptr, &receivers);
    // A name or header made of blanks counts as empty and gets its default, just like the truly
    // empty charset below.
    at<QLineEdit>(dialog, "name")->setText("  ");
    at<QLineEdit>(dialog, "api_key_header")->setText(" ");
    at<QLineEdit>(dialog, "charset")->setText("");
    at<QLineEdit>(dialog, "url")->setText("  https://h/x  ");
    // Credentials must come back character for character, since a space can be part of a password
    // or key. The URL above, by contrast, loses its outer spaces.
    at<QLineEdit>(dialog, "api_key")->setText("  k e y ");
    at<QLineEdit>(dialog, "password")->setText(" pw ");
    at<QLineEdit>(dialog, "username")->setText(" u ");
    // The text is split at commas, blank parts are dropped and priorities are upper-cased: "high,
    // ,low" gives HIGH and LOW. Group names keep their case.
    at<QLineEdit>(dialog, "alarm_priorities")->setText("high, ,low");
    at<QLineEdit>(dialog, "alarm_groups")->setText("Proceso,Seguridad");
    // SSLv3 is not an accepted choice, and with nothing valid left the list becomes TLSv1.2 and
    // TLSv1.3 instead of staying empty.
    at<QLineEdit>(dialog, "tls_versions")->setText("SSLv3");
    const Json v = dialog.value();
    EXPECT_EQ(v["name"], "Conector");
    EXPECT_EQ(v["api_key_header"], "X-API-Key");
    EXPECT_EQ(v["charset"], "utf8mb4");
    EXPECT_EQ(v["url"], "https://h/x");
    EXPECT_EQ(v["api_key"], "  k e y ");
    EXPECT_EQ(v["password"], " pw ");
    EXPECT_EQ(v["username"], " u ");
    EXPECT_EQ(v["alarm_priorities"], Json::array({"HIGH", "LOW"}));
    EXPECT_EQ(v["alarm_groups"], Json::array({"Proceso", "Seguridad"}));
    EXPECT_EQ(v["tls_versions"], Json::array({"TLSv1.2", "TLSv1.3"}));
    EXPECT_EQ(v["connector_id"], "CONN_X");
    EXPECT_EQ(v["max_rows"], 77);
    EXPECT_EQ(v["verify_https"], false);
    // Masking takes two marks on each secret field: the password echo and the orva_secret
    // property. The user name is shown in plain text.
    for (const char* key : {"api_key", "bearer_token", "password"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(at<QLineEdit>(dialog, key)->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(dialog.field(key)->property("orva_secret").toBool());
    }
    EXPECT_EQ(at<QLineEdit>(dialog, "username")->echoMode(), QLineEdit::Normal);
}

TEST_F(ConnectorEdit, RefusalAndTabs) {
    // The empty URL and the TAG_CHANGE trigger without a tag give validation something to refuse.
    // The API key is filled in to show that the refusal does not quote it.
    ConnectorEditDialog dialog(names, Json{{"kind", "HTTP"}, {"url", ""}, {"trigger", "TAG_CHANGE"},
                                           {"source", "CURRENT_TAGS"}, {"api_key", SECRET}},
                               nullptr, &receivers);
    dialog.validate_and_accept();
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, "Configuración inválida");
    // Only the heading and the first bullet are compared, so the wording of the single problems
    // can change without breaking this test.
    EXPECT_TRUE(prompts.of("critical")[0].text.startsWith("No se puede guardar este conector:\n\n• "));
    EXPECT_FALSE(prompts.of("critical")[0].text.contains(SECRET));
    // A refusal must not close the editor as accepted, or the caller would take over an invalid
    // record.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    test::shot(&dialog, "connector_invalid");
    // The recorder took the call in place of a real message box, so one is built again from the
    // recorded title and text for the picture.
    QMessageBox box(QMessageBox::Critical, prompts.of("critical")[0].title, prompts.of("critical")[0].text,
                    QMessageBox::Ok);  // the refusal as the engineer sees it
    test::shot(&box, "connector_invalid_box");
    const char* shots[] = {"connector_general", "connector_filtros", "connector_http", "connector_mysql",
                           "connector_tls"};
    // The names in shots follow the tab order. Adding or moving a tab means changing both the
    // array and this bound.
    for (int tab = 0; tab < 5; ++tab) {
        dialog.tabs()->setCurrentIndex(tab);
        test::shot(&dialog, shots[tab]);
    }
    for (QWidget* widget : dialog.findChildren<QWidget*>()) EXPECT_FALSE(widget->toolTip().contains(SECRET));
}

// Walks one editor through the assistant in sequence: wrong kind, cancelled chooser, kit, start,
// stop, second stop, failed start. Each step relies on the state left by the one before.
TEST_F(ConnectorEdit, ReceiverAssistant) {
    ConnectorEditDialog dialog(names, Json{{"connector_id", "CONN_A"}, {"kind", "MYSQL"}}, nullptr, &receivers);
    EXPECT_EQ(dialog.server_status()->text(), "● Servidor local detenido");
    EXPECT_FALSE(dialog.field("open_viewer")->isEnabled());
    dialog.generate_php_package();
    // With kind MYSQL both actions stop at a warning. The empty kits list checked further down
    // also shows that the first of them never reached the service.
    dialog.launch_local_server();
    ASSERT_EQ(prompts.of("warning").size(), 2u);
    EXPECT_EQ(prompts.of("warning")[0].text, "Selecciona Tipo HTTP antes de generar el receptor.");
    EXPECT_EQ(prompts.of("warning")[1].text, "Selecciona Tipo HTTP antes de iniciar el servidor.");
    at<QComboBox>(dialog, "kind")->setCurrentText("HTTP");

    // Answers for the folder chooser, used in order. The empty path stands for a cancelled chooser
    // and must leave the service uncalled; the second makes the recorder return /tmp/kit/kit.
    prompts.paths = {"", "/tmp/kit"};
    dialog.generate_php_package();  // chooser cancelled
    EXPECT_TRUE(receivers.kits.empty());
    dialog.generate_php_package();
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_TRUE(prompts.of("information")[0].text.startsWith("Receptor generado correctamente en:\n/tmp/kit/kit\n\n"));

    dialog.launch_local_server();
    // A successful start overwrites the URL field with the ingest address, so the connector posts
    // to the receiver just launched. The status line is built from the kind and port reported by
    // the service.
    EXPECT_EQ(at<QLineEdit>(dialog, "url")->text(), "http://127.0.0.1:18082/ingest.php");
    EXPECT_EQ(dialog.server_status()->text(), "● Activo · INTERNAL · puerto 18082");
    EXPECT_TRUE(dialog.field("stop_server")->isEnabled());
    EXPECT_TRUE(prompts.of("information")[1].text.contains("PID: 4242"));
    // The editor remembers which ids it started, and the list dialog needs this to stop them on
    // closing.
    EXPECT_EQ(dialog.started_receivers(), std::set<std::string>{"CONN_A"});

    dialog.stop_local_server();
    EXPECT_EQ(prompts.of("information")[2].text, "El servidor local se detuvo y liberó su puerto.");
    // The second stop finds nothing to erase and gets false, which turns the information box into
    // a warning.
    dialog.stop_local_server();
    EXPECT_EQ(prompts.of("warning").back().text, "El servidor ya estaba detenido.");
    dialog.open_local_viewer();
    EXPECT_EQ(prompts.of("warning").back().text, "No existe un servidor local activo para este conector.");

    receivers.fail = true;
    const QString url = at<QLineEdit>(dialog, "url")->text();
    // A failed start must leave the typed address alone. The field gets a new value first, because
    // the URL from the earlier start would look the same whether or not it was overwritten.
    at<QLineEdit>(dialog, "url")->setText("http://keep");
    dialog.launch_local_server();
    EXPECT_EQ(prompts.of("critical").back().text, "puerto ocupado");
    EXPECT_EQ(at<QLineEdit>(dialog, "url")->text(), "http://keep");
    (void)url;
}

// Members are built in declaration order and destroyed in reverse, so tags must stay above
// project, which holds its address.
class ConnectorsDialogTest : public test::DialogTest {
protected:
    ConnectorsDialogTest() : project(&tags) {
        tags.add("T1");
        // Three records for three concerns: a URL with credentials both in the user part and in
        // the query, a MySQL target with a retention limit, and a record without an id. Rows 0, 1
        // and 2 of the table follow this order.
        project.data_connectors = Json::array(
            {Json{{"connector_id", "CONN_H"}, {"name", "Web"}, {"kind", "HTTP"},
                  {"url", "https://u:p@127.0.0.1/x?api_key=K&site=7"}, {"api_key", SECRET}},
             Json{{"connector_id", "CONN_M"}, {"name", "Planta"}, {"kind", "MYSQL"}, {"host", "db"}, {"port", 3307},
                  {"database", "hmi"}, {"table", "datos"}, {"retention_rows", 500}, {"password", SECRET}},
             Json{{"name", "SinId"}, {"url", "http://127.0.0.1/y"}}});
    }
    TagStore tags;
    HmiProject project;
    RecordingIntegration manager;
    RecordingReceivers receivers;
};

TEST_F(ConnectorsDialogTest, CellsDefaultsRedactionAndCancel) {
    // Copied before the dialog opens, because opening it gives the third record an id. The
    // comparison at the end shows that this id stayed in the working list.
    const Json before = project.data_connectors;
    // Only CONN_M has a state, so row 0 shows what the cells hold for a connector the manager has
    // not reported on. The error text carries the secret to test redaction.
    manager.state_map = Json{{"CONN_M",
                              {{"state", "ERROR"}, {"queued_rows", 12}, {"last_latency_ms", 35},
                               {"tls_cipher", "TLS_AES_256_GCM_SHA384"},
                               {"last_error", std::string("Access denied password=") + SECRET}}}};
    ConnectorsDialog dialog(project, &tags, &manager, nullptr, &receivers);
    test::SignalRecorder<> spy(&dialog, &ConnectorsDialog::changed);
    QTableWidget* table = dialog.table();
    ASSERT_EQ(table->rowCount(), 3);
    ASSERT_EQ(table->columnCount(), 14);
    // The user part "u:p@" is removed entirely, the api_key value becomes ***, and the harmless
    // site=7 stays readable.
    EXPECT_EQ(table->item(0, 5)->text(), "https://127.0.0.1/x?api_key=***&site=7");
    // No stored limit is shown as infinity. Row 1 has a limit of 500 but no strategy, so its cell
    // names the default, DELETE_OLDEST.
    EXPECT_EQ(table->item(0, 7)->text(), "∞");
    EXPECT_EQ(table->item(0, 8)->text(), "IDLE");
    EXPECT_EQ(table->item(0, 9)->text(), "0 filas");
    EXPECT_EQ(table->item(0, 10)->text(), "0 ms");
    EXPECT_EQ(table->item(1, 5)->text(), "db:3307/hmi.datos");
    EXPECT_EQ(table->item(1, 7)->text(), "500 / DELETE_OLDEST");
    EXPECT_EQ(table->item(1, 8)->text(), "ERROR");
    EXPECT_EQ(table->item(1, 9)->text(), "12 filas");
    EXPECT_EQ(table->item(1, 10)->text(), "35 ms");
    EXPECT_FALSE(table->item(1, 12)->text().contains(SECRET));
    EXPECT_FALSE(table->item(0, 0)->flags() & Qt::ItemIsEditable);
    // Column 13 holds the connector id. It must survive a rebuild, since test, send and the state
    // lookup all address a connector by it.
    const QString id = table->item(2, 13)->text();
    EXPECT_FALSE(id.isEmpty());
    dialog.rebuild();
    EXPECT_EQ(table->item(2, 13)->text(), id);  // one id for the id-less record
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column = 0; column < 14; ++column) {
            EXPECT_FALSE(table->item(row, column)->text().contains(SECRET));
            EXPECT_FALSE(table->item(row, column)->toolTip().contains(SECRET));
        }
    test::shot(&dialog, "connectors_list");
    table->setCurrentCell(0, 0);
    // Removes a row from the working list only. After reject the project is equal to its copy, no
    // signal was sent, and the manager was left alone because neither test nor send had handed it
    // a list.
    dialog.remove();
    dialog.reject();
    EXPECT_EQ(project.data_connectors, before);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(manager.configured.empty());
}

TEST_F(ConnectorsDialogTest, TestAndSendOutcomesAndManagerRestored) {
    ConnectorsDialog dialog(project, &tags, &manager, nullptr, &receivers);
    // Without a current row, test() must return before it configures the manager.
    dialog.test();  // no current row
    EXPECT_TRUE(manager.configured.empty());
    dialog.table()->setCurrentCell(1, 0);
    dialog.remove();  // unsaved
    // Removing CONN_M moved the id-less record up from row 2 to row 1, so its id is read from
    // there.
    dialog.table()->setCurrentCell(1, 0);  // the id-less one
    const std::string id = dialog.table()->item(1, 13)->text().toStdString();
    dialog.test();
    ASSERT_EQ(manager.configured.size(), 1u);
    // The manager is given the working list before the test runs: two connectors, although the
    // project still has three. An unsaved edit can thus be tried out.
    EXPECT_EQ(manager.configured[0].size(), 2u);
    EXPECT_EQ(manager.tested, std::vector<std::string>{id});
    EXPECT_EQ(prompts.of("information").back().title, "Prueba conector");
    // The peer's text goes through the same redaction as the cells: the user part disappears,
    // token=abc becomes token=***, and n=1 stays.
    manager.test_answer = {false, "401 https://u:p@h/x?token=abc&n=1"};
    dialog.test();
    EXPECT_EQ(prompts.of("critical").back().text, "401 https://h/x?token=***&n=1");

    struct Case {
        bool ok;
        Json state;
        const char* kind;
        QString text;
    };
    // Four results from two inputs. A successful trigger is judged by last_delivered_rows, where a
    // missing count reads as 0 and gives a warning; a failed one quotes last_error, or a general
    // hint if there is none.
    const Case cases[] = {
        {true, Json{{"last_delivered_rows", 3}}, "information", "Envío correcto: 3 fila(s) entregada(s)."},
        {true, Json::object(), "warning",
         "La conexión respondió correctamente, pero la fuente devolvió 0 filas. No se insertó ningún dato."},
        {false, Json{{"last_error", "HTTP 401"}}, "warning", "Falló el envío. HTTP 401"},
        {false, Json::object(), "warning", "Falló el envío. Revisa el estado/error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        manager.trigger_answer = c.ok;
        manager.state_map = Json{{id, c.state}};
        dialog.send();
        // The id is the one generated for the record, and MANUAL is the reason that marks a send
        // started by the user.
        EXPECT_EQ(manager.triggered.back(), (std::pair<std::string, std::string>{id, "MANUAL"}));
        EXPECT_EQ(prompts.of(c.kind).back().title, "Enviar ahora");
        EXPECT_EQ(prompts.of(c.kind).back().text, c.text);
    }
    // Each test and send configures the manager again, so the number is taken here and reject must
    // add exactly one call.
    const std::size_t before = manager.configured.size();
    dialog.reject();
    ASSERT_EQ(manager.configured.size(), before + 1);
    EXPECT_EQ(manager.configured.back().size(), 3u);  // the project's list again
}

// A test or send started while one runs does nothing; a manager that raises is answered
// with its text redacted, never the secret.
TEST_F(ConnectorsDialogTest, TestAndSendRefuseReentryAndRedactRaisedErrors) {
    ConnectorsDialog dialog(project, &tags, &manager, nullptr, &receivers);
    dialog.table()->setCurrentCell(0, 0);
    // Runs inside both test and trigger, so each action is attempted while either one is busy.
    // Without the guard these calls would reach the manager and recurse.
    manager.during = [&] {
        dialog.test();
        dialog.send();
    };
    dialog.test();
    dialog.send();
    EXPECT_EQ(manager.tested.size(), 1u);
    EXPECT_EQ(manager.triggered.size(), 1u);
    // One configure for the outer test and one for the outer send. The nested calls must be
    // refused before they hand over a list.
    EXPECT_EQ(manager.configured.size(), 2u);

    // The hook is cleared first so that the following calls do nothing but throw.
    manager.during = nullptr;
    // The secret appears twice, as the URL password and as the query value, so both kinds of
    // redaction have to work on the text of an exception.
    manager.throw_text = std::string("fallo https://u:") + SECRET + "@127.0.0.1/x?api_key=" + SECRET;
    dialog.test();
    dialog.send();
    EXPECT_EQ(manager.tested.size(), 2u);
    EXPECT_EQ(manager.triggered.size(), 2u);
    ASSERT_FALSE(prompts.of("critical").empty());
    // A raised error keeps the form of the action's ordinary failure: a critical box for test, a
    // warning with the usual prefix for send.
    EXPECT_EQ(prompts.of("critical").back().title, "Prueba conector");
    EXPECT_EQ(prompts.of("critical").back().text, "fallo https://127.0.0.1/x?api_key=***");
    EXPECT_EQ(prompts.of("warning").back().text, "Falló el envío. fallo https://127.0.0.1/x?api_key=***");
    for (const auto& call : prompts.calls) EXPECT_FALSE(call.text.contains(SECRET)) << call.text.toStdString();
    dialog.table()->setCurrentCell(0, 0);
    // The manager still throws here; what matters is that the call reaches it. A busy mark left
    // over from the earlier exceptions would keep the count at 2.
    dialog.test();  // not left busy
    EXPECT_EQ(manager.tested.size(), 3u);
}

// Saves without any edit. The signal is still sent once, and the id given to the third record on
// opening now becomes part of the project.
TEST_F(ConnectorsDialogTest, SaveEmitsUnchangedAndKeepsIds) {
    ConnectorsDialog dialog(project, &tags, &manager, nullptr, &receivers);
    const std::string id = dialog.table()->item(2, 13)->text().toStdString();
    test::SignalRecorder<> spy(&dialog, &ConnectorsDialog::changed);
    dialog.save();
    EXPECT_EQ(spy.count(), 1);
    ASSERT_EQ(project.data_connectors.size(), 3u);
    EXPECT_EQ(project.data_connectors[2]["connector_id"], id);
    // Redaction applies to what is displayed. The saved record must keep the real key, or the
    // connector could no longer sign in.
    EXPECT_EQ(project.data_connectors[0]["api_key"], SECRET);
}

TEST_F(ConnectorsDialogTest, ReceiversOfUnsavedConnectorsStopOnClose) {
    ConnectorsDialog dialog(project, &tags, &manager, nullptr, &receivers);
    std::string started;
    // add() blocks in the editor's modal loop, so the driver must exist beforehand to act on the
    // editor from inside it. The id is copied out here because the editor is finished once add()
    // returns.
    ModalDriver driver([&](QWidget* modal) {
        auto* editor = qobject_cast<ConnectorEditDialog*>(modal);
        ASSERT_NE(editor, nullptr);
        editor->launch_local_server();
        started = *editor->started_receivers().begin();
        editor->reject();
    });
    dialog.add();
    ASSERT_TRUE(driver.fired());
    // The rejected editor adds no record, yet the receiver it started is still running and now
    // belongs to no connector.
    EXPECT_EQ(dialog.working().size(), 3u);
    // Put into the map directly, not through an editor of this dialog. Closing must stop only the
    // ids its own editors started, and so leave this one running.
    receivers.running["CONN_H"] = true;  // started elsewhere: kept
    dialog.reject();
    EXPECT_EQ(receivers.stopped, std::vector<std::string>{started});
    EXPECT_TRUE(receivers.running.count("CONN_H"));
}

// The real loopback receiver (internal kind: PATH without php), started from the editor of
// a new connector and stopped when the list is cancelled.
TEST_F(ConnectorsDialogTest, RealReceiverStoppedOnClose) {
    test::ScopedDataRoot root;
    // The directory is created but left empty, so a search of PATH finds no php there.
    QDir().mkpath(QString::fromStdString(root.file("bin")));
    test::ScopedEnv path;
    path.set("PATH", root.file("bin"));
    std::vector<std::string> opened;
    // Replaces the opener so that a launch records the address and no real browser starts. The
    // lambda refers to a local vector, so it has to be removed before this test returns.
    set_local_receiver_browser_opener([&](const std::string& url) { opened.push_back(url); });
    // Declared outside the block below because the dialog uses it through a raw pointer and its
    // status is queried after the dialog is gone.
    std::unique_ptr<ReceiverService> service = make_receiver_service();
    std::string started;
    {
        ConnectorsDialog dialog(project, &tags, &manager, nullptr, service.get());
        ModalDriver driver([&](QWidget* modal) {
            auto* editor = qobject_cast<ConnectorEditDialog*>(modal);
            ASSERT_NE(editor, nullptr);
            editor->launch_local_server();
            // A real start can fail, for instance on a port, so the set is checked before begin()
            // is read. The assertion after add() then prints the last prompt as the reason.
            if (!editor->started_receivers().empty()) started = *editor->started_receivers().begin();
            editor->reject();
        });
        dialog.add();
        ASSERT_FALSE(started.empty()) << (prompts.calls.empty() ? "" : prompts.calls.back().text.toStdString());
        // Rejecting the editor does not stop the receiver; it runs until the list itself is
        // closed.
        EXPECT_TRUE(service->status(started).has_value());
        dialog.reject();
    }
    EXPECT_FALSE(service->status(started).has_value());
    // Clears up process-wide state in case a receiver is still active, then takes away the opener
    // that points into this test.
    stop_all_local_receivers();
    set_local_receiver_browser_opener(nullptr);
}

// The real integration manager against an in-test HTTP peer on 127.0.0.1 answering 204, 401
// or nothing: the test and send boxes, the state cells, no secret anywhere on screen, and
// Cancel putting the manager back on the project's connectors after a run on an unsaved list.
TEST_F(ConnectorsDialogTest, RealIntegrationManagerAgainstAnHttpPeer) {
    test::ScopedDataRoot root;
    test::HttpTestServer server;
    // The secret is placed in the user part, in the query and in the api_key field, so the scans
    // below cover each path by which it could reach the screen.
    const std::string url = "http://u:" + std::string(SECRET) + "@127.0.0.1:" + std::to_string(server.port()) +
                            "/x?api_key=" + SECRET;
    // Without retries, each test or send should use one scripted reply, and the one-second timeout
    // keeps the silent case short.
    const Json connector{{"connector_id", "CONN_R"}, {"name", "Real"}, {"kind", "HTTP"}, {"url", url},
                         {"api_key", SECRET}, {"source", "CURRENT_TAGS"}, {"trigger", "ACTION"},
                         {"retry_count", 0}, {"timeout_seconds", 1}};
    Json other = connector;
    other["connector_id"] = "CONN_OTRO";
    other["name"] = "Otro";
    project.data_connectors = Json::array({connector, other});
    // The dialog holds a pointer to this manager. Declaring the manager first means that it is
    // destroyed after the dialog.
    IntegrationManager real(project, tags, nullptr);
    // Starts with both connectors, so the later size of 1 shows that the dialog replaced the list,
    // and the final 2 that it was put back.
    real.configure(project.data_connectors);
    ConnectorsDialog dialog(project, &tags, &real, nullptr, &receivers);
    dialog.table()->setCurrentCell(1, 0);
    dialog.remove();  // unsaved: the manager runs without it

    test::PeerReply no_content{204, "No Content", {}, {}};
    test::PeerReply refused{401, "Unauthorized", {}, {}};
    test::PeerReply silent;
    silent.silent = true;
    struct Case {
        const char* name;
        test::PeerReply reply;
        bool ok;
    };
    const Case cases[] = {{"204", no_content, true}, {"401", refused, false}, {"silent", silent, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two copies of the reply: the test uses the first and the send the second.
        server.script({c.reply, c.reply});
        // Cleared in each round, so index 0 is the box of the test and index 1 the box of the
        // send.
        prompts.calls.clear();
        dialog.table()->setCurrentCell(0, 0);
        dialog.test();
        ASSERT_EQ(real.connectors().size(), 1u);
        ASSERT_EQ(prompts.calls.size(), 1u);
        EXPECT_EQ(prompts.calls[0].title, "Prueba conector");
        EXPECT_EQ(prompts.calls[0].kind, c.ok ? "information" : "critical");
        dialog.send();
        ASSERT_EQ(prompts.calls.size(), 2u);
        EXPECT_EQ(prompts.calls[1].title, "Enviar ahora");
        // One row, because the source is CURRENT_TAGS and the fixture's store holds the single tag
        // T1.
        if (c.ok)
            EXPECT_EQ(prompts.calls[1].text, "Envío correcto: 1 fila(s) entregada(s).");
        else
            EXPECT_TRUE(prompts.calls[1].text.startsWith("Falló el envío. ")) << prompts.calls[1].text.toStdString();
        // The state cell must already show the result when send() returns, without a manual
        // rebuild.
        EXPECT_EQ(dialog.table()->item(0, 8)->text(), c.ok ? "OK" : "ERROR");
        for (const auto& call : prompts.calls) EXPECT_FALSE(call.text.contains(SECRET)) << call.text.toStdString();
        for (int column = 0; column < dialog.table()->columnCount(); ++column) {
            EXPECT_FALSE(dialog.table()->item(0, column)->text().contains(SECRET));
            EXPECT_FALSE(dialog.table()->item(0, column)->toolTip().contains(SECRET));
        }
    }
    EXPECT_EQ(dialog.table()->item(0, 5)->text().toStdString(),
              "http://127.0.0.1:" + std::to_string(server.port()) + "/x?api_key=***");
    // The 204 and 401 rounds make two requests each, which gives 4. The silent round may add more,
    // so this is a lower bound.
    EXPECT_GE(server.request_count(), 4u);
    // Closing hands the project's own list to the manager again, which brings back the connector
    // that was removed without saving.
    dialog.reject();
    ASSERT_EQ(real.connectors().size(), 2u);
    EXPECT_EQ(real.connectors()[1]["connector_id"], "CONN_OTRO");
    EXPECT_EQ(project.data_connectors.size(), 2u);
}

}  // namespace
}  // namespace orva
