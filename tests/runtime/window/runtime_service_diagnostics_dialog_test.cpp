// The service diagnostics dialog (offscreen). Proves:
// - title, size, columns and the "Cerrar" button;
// - without a client: "DESCONECTADO" in red, every device row empty with zero counters;
// - with a client linked to a scripted service: "CONECTADO" in green, devices in project
//   order with their reported state (green CONNECTED, red otherwise, uncoloured when not
//   reported) and counters; tag rows in the table's name order with the quality colours
//   (green GOOD, amber STALE and OFFLINE, red anything else, empty included);
// - the text of the coloured cells is dark enough to read on their colour;
// - a refresh signals only the rows that changed;
// - the service's data engines as its heartbeat file reports them (running, stopped with
//   the reason, no word), with a review PNG of the stopped case;
// - a review PNG of the connected dialog.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <gtest/gtest.h>

#include "comm/model/device_config.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/link/remote_comm_client.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/window/runtime_service_diagnostics_dialog.h"
#include "tests/runtime/link/scripted_link_server.h"
#include "tests/support/data_root.h"
#include "tests/support/gui/contrast.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/signal_recorder.h"

namespace orva::window_tests {
namespace {

using Dialog = RuntimeServiceDiagnosticsDialog;

// Fills a tag store and a project in SetUp, builds the dialog on them with or without a link
// client, and reads the result back as cell texts and background colours. The checks go through
// the models of the two tables, so they see the data handed to the views and not painted pixels.
// The tag rows come from the store, the device states and counters from the client, and the line
// about the data engines from the heartbeat file on disk. After a change to the store or to that
// file a test calls refresh() itself and checks at once.
class ServiceDiagnosticsDialog : public ::testing::Test {
protected:
    // Both insertion orders are chosen to tell the sort rules apart. The devices go in as B, A, C,
    // so a table sorted by id would differ from project order. The tag names mix cases: ignoring
    // case gives Alfa, beta, delta, Gamma, zeta, while a plain byte order would put Gamma ahead of
    // beta.
    void SetUp() override {
        for (const char* id : {"DEV_B", "DEV_A", "DEV_C"}) {
            DeviceConfig device;
            device.device_id = id;
            device.name = std::string("Equipo ") + id;
            device.driver = "MODBUS_TCP";
            project.add_device(device);
        }
        tags.add("zeta", "HR:1", "INT16", "MODBUS_TCP", 3, "", "DEV_A");
        tags.add("Alfa", "", "BOOL", "SIM", true);
        tags.add("beta", "HR:2", "REAL", "MODBUS_TCP", 1.5, "", "DEV_B");
        tags.add("Gamma", "HR:3", "INT16", "MODBUS_TCP", 0, "", "DEV_B");
        tags.add("delta", "HR:4", "INT16", "MODBUS_TCP", 0, "", "DEV_C");
        // The five qualities go straight into the metadata, one for each colour rule that the
        // connected test checks, with the empty text and BAD as two separate ways to reach red.
        tags.meta("zeta")["quality"] = "GOOD";
        tags.meta("Alfa")["quality"] = "STALE";
        tags.meta("beta")["quality"] = "OFFLINE";
        tags.meta("Gamma")["quality"] = "";
        tags.meta("delta")["quality"] = "BAD";
        tags.meta("zeta")["write_status"] = "OK";
    }
    // Reads through the model that the view holds, so the row is the one on show. A cell without
    // display data gives an empty string, not a failure.
    static QString text(QTableView* table, int row, int column) {
        return table->model()->index(row, column).data(Qt::DisplayRole).toString();
    }
    // A cell with no background yields a default QColor, which is invalid and equals QColor(). The
    // tests use that to tell "not coloured" from a real colour.
    static QColor colour(QTableView* table, int row, int column) {
        return table->model()->index(row, column).data(Qt::BackgroundRole).value<QColor>();
    }

    test::ScopedDataRoot root;
    TagStore tags;
    // Takes the address of tags, so it has to stay declared after it: members are built in this
    // order and destroyed in reverse.
    HmiProject project{&tags};
};

// The checks run right after construction with no refresh() in between, so the constructor itself
// has to fill the labels and both tables.
TEST_F(ServiceDiagnosticsDialog, WithoutAClient) {
    Dialog dialog(&project, &tags, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Diagnóstico Runtime — Communication Service"));
    EXPECT_EQ(dialog.size(), QSize(1200, 760));
    EXPECT_EQ(dialog.close_button->text(), QStringLiteral("Cerrar"));
    // The tests call refresh() directly, so none of them waits for this one-second tick.
    EXPECT_EQ(dialog.timer.interval(), 1000);
    EXPECT_TRUE(dialog.timer.isActive());
    EXPECT_EQ(dialog.summary_label->text(), QStringLiteral("Communication Service: DESCONECTADO"));
    EXPECT_TRUE(dialog.summary_label->styleSheet().contains(QStringLiteral("#ef5a5a")));
    EXPECT_TRUE(dialog.summary_label->styleSheet().contains(QStringLiteral("700")));
    const QStringList device_headers{"Dispositivo", "Driver", "Estado", "Mensaje", "Lecturas", "Writes", "Errores"};
    for (int c = 0; c < device_headers.size(); ++c)
        EXPECT_EQ(dialog.device_model->headerData(c, Qt::Horizontal).toString(), device_headers[c]);
    EXPECT_EQ(dialog.tag_model->columnCount(), 11);
    // Column 7 is the one where the connected test later expects "HR:1" for zeta.
    EXPECT_EQ(dialog.tag_model->headerData(7, Qt::Horizontal).toString(), QStringLiteral("Dirección"));
    ASSERT_EQ(dialog.device_model->rowCount(), 3);
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(text(dialog.device_table, r, 2), "");
        EXPECT_EQ(text(dialog.device_table, r, 3), "");
        for (int c = 4; c < 7; ++c) EXPECT_EQ(text(dialog.device_table, r, c), "0");
        // A device with no reported state stays uncoloured; red is kept for a state that was
        // reported and is not CONNECTED.
        EXPECT_FALSE(colour(dialog.device_table, r, 2).isValid());
    }
    EXPECT_EQ(text(dialog.device_table, 0, 0), "Equipo DEV_B");  // project order
    EXPECT_EQ(text(dialog.device_table, 0, 1), "MODBUS_TCP");
}

// The dialog is built after the client holds the device states, since its tables are compared
// straight after construction.
TEST_F(ServiceDiagnosticsDialog, WithAConnectedClient) {
    test::ScriptedLinkServer server;
    // Answers by message type: hello gets the acceptance, subscribe gets one snapshot. The
    // snapshot's tag list is empty, so the values and qualities from SetUp stay as the expected
    // rows need them. DEV_B has empty statistics and DEV_C is left out, which covers a missing
    // counter and a missing device.
    server.script = [](test::ScriptedLinkServer& s, test::ScriptedLinkServer::Connection& c, const Json& m) {
        const std::string type = m.value("type", "");
        if (type == "hello") s.send(c, test::ScriptedLinkServer::hello_ok());
        if (type == "subscribe")
            s.send(c, test::ScriptedLinkServer::snapshot(Json{
                          {"tags", Json::object()},
                          {"devices",
                           {{"DEV_A", {{"state", "CONNECTED"}, {"message", ""},
                                       {"stats", {{"read_count", 12}, {"write_count", 2}, {"error_count", 0}}}}},
                            {"DEV_B", {{"state", "ERROR"}, {"message", "Sin respuesta"}, {"stats", Json::object()}}}}}}));
    };
    RemoteCommClient client(&tags, "127.0.0.1", server.port(), "t", 0.2);
    client.start();
    // Being connected is not enough, because the snapshot is a later message. The count of 2
    // stands for DEV_A and DEV_B, the two devices the script reports.
    ASSERT_TRUE(test::wait_until([&] { return client.connected() && client.device_states.size() == 2; }));
    Dialog dialog(&project, &tags, &client);
    EXPECT_EQ(dialog.summary_label->text(), QStringLiteral("Communication Service: CONECTADO"));
    EXPECT_TRUE(dialog.summary_label->styleSheet().contains(QStringLiteral("#45d27a")));

    // Listed in project order. The empty statistics of DEV_B must read "0", and DEV_C, absent from
    // the snapshot, must show an empty state without colour.
    const struct {
        const char* name;
        const char* state;
        const char* message;
        const char* reads;
        QColor colour;
    } devices[] = {
        {"Equipo DEV_B", "ERROR", "Sin respuesta", "0", Dialog::RED},
        {"Equipo DEV_A", "CONNECTED", "", "12", Dialog::GREEN},
        {"Equipo DEV_C", "", "", "0", QColor()},
    };
    ASSERT_EQ(dialog.device_model->rowCount(), 3);
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(devices[r].name);
        EXPECT_EQ(text(dialog.device_table, r, 0), devices[r].name);
        EXPECT_EQ(text(dialog.device_table, r, 2), devices[r].state);
        EXPECT_EQ(text(dialog.device_table, r, 3), devices[r].message);
        EXPECT_EQ(text(dialog.device_table, r, 4), devices[r].reads);
        EXPECT_EQ(colour(dialog.device_table, r, 2), devices[r].colour);
    }
    // Row 1 is DEV_A, whose scripted write_count is 2.
    EXPECT_EQ(text(dialog.device_table, 1, 5), "2");

    // Listed in name order without regard to case. Alfa was stored as the boolean true and is
    // expected as "1"; Gamma has an empty quality and still counts as red.
    const struct {
        const char* name;
        const char* value;
        const char* quality;
        QColor colour;
    } rows[] = {
        {"Alfa", "1", "STALE", Dialog::AMBER},   {"beta", "1.5", "OFFLINE", Dialog::AMBER},
        {"delta", "0", "BAD", Dialog::RED},         {"Gamma", "0", "", Dialog::RED},
        {"zeta", "3", "GOOD", Dialog::GREEN},
    };
    ASSERT_EQ(dialog.tag_model->rowCount(), 5);
    for (int r = 0; r < 5; ++r) {
        SCOPED_TRACE(rows[r].name);
        EXPECT_EQ(text(dialog.tag_table, r, 0), rows[r].name);
        EXPECT_EQ(text(dialog.tag_table, r, 1), rows[r].value);
        EXPECT_EQ(text(dialog.tag_table, r, 2), rows[r].quality);
        EXPECT_EQ(colour(dialog.tag_table, r, 2), rows[r].colour);
        // The text of a coloured cell stays readable on its colour.
        const QColor ink = dialog.tag_model->index(r, 2).data(Qt::ForegroundRole).value<QColor>();
        EXPECT_GE(test::contrast(ink, rows[r].colour), 4.5);
    }
    // Row 4 is zeta, the tag that got a write status in SetUp. Columns 6 to 8 are its device,
    // address and write status.
    EXPECT_EQ(text(dialog.tag_table, 4, 6), "DEV_A");
    EXPECT_EQ(text(dialog.tag_table, 4, 7), "HR:1");
    EXPECT_EQ(text(dialog.tag_table, 4, 8), "OK");

    // One tag changes: one row is signalled.
    test::SignalRecorder<QModelIndex, QModelIndex, QList<int>> changed(dialog.tag_model,
                                                                       &QAbstractItemModel::dataChanged);
    // Written into the metadata behind the dialog's back, so the refresh has to find the change by
    // comparison. No event loop runs between the recorder's creation and the count, so the
    // dialog's timer cannot add a signal of its own.
    tags.meta("beta")["value"] = 2.5;
    dialog.refresh();
    EXPECT_EQ(dialog.tag_model->last_changed_rows(), 1);
    ASSERT_EQ(changed.count(), 1u);
    // Row 1 is beta, second in name order after Alfa.
    EXPECT_EQ(std::get<0>(changed.at(0)).row(), 1);
    EXPECT_EQ(text(dialog.tag_table, 1, 1), "2.5");

    dialog.show();
    QApplication::processEvents();
    EXPECT_TRUE(test::save_snapshot(&dialog, QStringLiteral("runtime_service_diagnostics_dialog")));
    client.stop();
}

// One dialog goes through the three cases in turn, so each refresh must also replace the text and
// colour left by the case before. There is no client here, which shows that this line does not
// depend on the link.
TEST_F(ServiceDiagnosticsDialog, ShowsWhetherTheServiceRunsItsDataEngines) {
    struct Case {
        const char* name;
        Json engines;  // null: a heartbeat without the field
        QString text;
        const char* colour;
    };
    const QString head = QStringLiteral("Motores de datos (alarmas, histórico, auditoría, exportaciones): ");
    const Case cases[] = {
        {"running", Json{{"running", true}, {"error", ""}}, head + "EN MARCHA", "#45d27a"},
        {"stopped", Json{{"running", false}, {"error", "disk I/O error"}}, head + "DETENIDOS — disk I/O error",
         "#ef5a5a"},
        {"no word", nullptr, QStringLiteral("Motores de datos: sin datos del servicio"), "#d5a13d"},
    };
    Dialog dialog(&project, &tags, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json beat{{"component", "comm_service"}, {"port", 1}};
        // For the null case the key is left out altogether, not written as null.
        if (!c.engines.is_null()) beat["data_engines"] = c.engines;
        // The whole file is replaced on each pass, so the "stopped" entry cannot linger into the
        // "no word" case.
        atomic_json_write(service_heartbeat_file(), beat);
        dialog.refresh();
        EXPECT_EQ(dialog.engines_label->text(), c.text);
        EXPECT_TRUE(dialog.engines_label->styleSheet().contains(QString::fromLatin1(c.colour)));
        if (std::string(c.name) == "stopped") {
            dialog.show();
            QApplication::processEvents();
            EXPECT_TRUE(test::save_snapshot(&dialog, QStringLiteral("runtime_service_diagnostics_engines_stopped")));
        }
    }
}

}  // namespace
}  // namespace orva::window_tests
