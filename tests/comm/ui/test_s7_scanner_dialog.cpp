// The S7 memory scanner on the real Snap7 server (detect over 4096 V bytes, a toggling word
// proposed as CAMBIA, import naming, the learned profile reaching the project) and on a
// scripted "SIEMENS_S7" class of a test registry (busy state, progress bar, cancel mid-scan
// keeping the old tree, close while busy and application quit aborting the driver);
// refusals before any thread, the area rules, the failure texts and the row texts.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextDocument>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comm/driver_registry.h"
#include "comm/drivers/s7_driver.h"
#include "comm/ui/device_task.h"
#include "comm/ui/s7_scanner_dialog.h"
#include "core/base/errors.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "tests/comm/drivers/s7_test_peer.h"
#include "tests/comm/ui/pump.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// ---- the scripted driver ----------------------------------------------------------------

struct Script {
    std::atomic<int> steps{4};          // progress calls per operation
    std::atomic<bool> latch{false};     // operations wait here after their progress steps
    std::atomic<bool> aborted{false};   // request_abort was called
    std::atomic<int> progress_calls{0};
    std::atomic<int> disconnects{0};
    // Unlike the fields above, this and roots are not atomic: the worker reads them, so set them
    // only while no job runs.
    std::string error;                  // non-empty: operations raise it
    std::vector<BrowseItem> roots;
    // Back to the defaults, since the script outlives each test. The latch is closed again, so an
    // operation waits unless the test opens it or aborts.
    void reset() {
        steps = 4, latch = false, aborted = false, progress_calls = 0, disconnects = 0;
        error.clear();
        roots.clear();
    }
};
// Global because the driver instance is created through the registry and the tests never get hold
// of it.
Script g_script;

// Stands for the S7 driver under the same id, so the dialog finds it through a test registry. It
// opens no connection: both long operations go through run(), and g_script decides how they end.
class ScriptedS7 : public BaseDriver, public S7ScanTarget {
public:
    static constexpr const char* DRIVER_ID = "SIEMENS_S7";
    static constexpr const char* LABEL = "Siemens S7 directo";
    static constexpr bool SUPPORTS_BROWSE = true;
    explicit ScriptedS7(DeviceConfig c) : BaseDriver(std::move(c)) {}
    bool connect() override { return true; }
    void disconnect() override { ++g_script.disconnects; }
    bool is_connected() override { return true; }
    // Reports a usable connection at once, which takes the dialog straight to the probe or the
    // scan.
    Json prepare_scan_connection(const std::string&, std::int64_t) override {
        return Json{{"ok", true}, {"profile", "S7_200_OP"}};
    }
    std::int64_t probe_memory_limit(const S7ProbeOptions& o) override {
        run(o.progress);
        return 512;
    }
    // Returns the scripted tree only if run() neither saw an abort nor threw the scripted error.
    std::vector<BrowseItem> scan_memory(const S7ScanOptions& o) override {
        run(o.progress);
        return g_script.roots;
    }
    // Called from outside the worker, so it just raises a flag; the wait loop in run() notices it
    // within about 2 ms and throws.
    void request_abort() override { g_script.aborted = true; }

protected:
    DriverValue do_read(const std::string&, const std::string&, const Json&) override { return {}; }
    DriverValue do_write(const std::string&, const Json&, const std::string&, const Json&) override { return {}; }

private:
    // Reports its steps, then waits until the latch opens or an abort arrives. With 4 steps the
    // fractions are 0.25, 0.5, 0.75 and 1.0, so a full progress bar tells a test that the job has
    // made its last step and is about to wait.
    static void run(const S7ScanProgress& progress) {
        const int steps = g_script.steps;
        for (int i = 1; i <= steps; ++i) {
            ++g_script.progress_calls;
            progress(0.25 * i);
        }
        while (!g_script.latch && !g_script.aborted) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Checked before the scripted error: an aborted operation fails as aborted even if the
        // latch is open too.
        if (g_script.aborted) throw Error("abortada por request_abort");
        if (progress) progress(1.0);
        if (!g_script.error.empty()) throw Error(g_script.error);
    }
};

// Builds a root with a word group, which holds the INT candidate, and one bit directly beneath the
// root. The two leaves are the "2 interpretación(es)" of the scan status; word is the name offered
// for the INT leaf.
BrowseItem candidate_tree(const std::string& word) {
    BrowseItem root("V memory S7-200", "", "OBJECT", false, "V");
    BrowseItem group("VW100", "", "OBJECT", false, "");
    group.metadata = Json{{"hex", "12 34"}};
    BrowseItem leaf("VW100 INT", "VW100:INT", "INT", true, word);
    // The value fits the hex text: 12 34 read as one word is 0x12 * 256 + 0x34 = 4660.
    leaf.metadata = Json{{"activity", "CAMBIA"}, {"changed", true}, {"nonzero", true}, {"current", 4660}, {"score", 100},
                         {"hex", "12 34"}};
    group.children.push_back(leaf);
    BrowseItem bit("V100.3", "V100.3:BOOL", "BOOL", true, "V100.3");
    bit.metadata = Json{{"activity", "NO CERO"}, {"nonzero", true}, {"current", true}};
    root.children.push_back(group);
    root.children.push_back(bit);
    return root;
}

// A loopback device is enough here, as the scripted driver never uses its host.
DeviceConfig s7_device(const std::string& name) {
    return DeviceConfig(Json{{"name", name}, {"driver", "SIEMENS_S7"}, {"params", {{"host", "127.0.0.1"}}}});
}

// Finds a child widget by its object name and type; the result is null when either differs.
template <typename T>
T* field(QWidget& dialog, const char* name) {
    return dialog.findChild<T*>(QString::fromUtf8(name));
}
// Finds a button by its visible text, so a changed caption breaks these tests.
QAbstractButton* button(QWidget& dialog, const char* text) { return find_button(&dialog, QString::fromUtf8(text)); }

// Gives each test a fresh script, project and registry. The scripted driver is used only by
// dialogs that are handed the scripted registry.
class S7ScannerDialogTest : public test::DialogTest {
protected:
    S7ScannerDialogTest() : project(&tags) {
        // Clears what an earlier test left in the global script before any dialog can start a job.
        g_script.reset();
        scripted.register_driver(driver_class<ScriptedS7>());
    }
    ~S7ScannerDialogTest() override {
        // Opens the latch first: a job still waiting in run() would otherwise keep wait_idle busy
        // until its limit.
        g_script.latch = true;
        EXPECT_TRUE(DeviceTask::wait_idle(10000));
    }

    test::ScopedDataRoot root;
    TagStore tags;
    HmiProject project;
    DriverRegistry scripted;
};

// ---- refusals, form rules, texts --------------------------------------------------------

TEST_F(S7ScannerDialogTest, RefusalsStartNoThread) {
    project.add_device(s7_device("PLC"));
    S7ActiveScannerDialog dialog(&project, &tags);
    // A registry without any driver gives the first refusal, for a driver that is not registered.
    DriverRegistry empty;
    dialog.set_driver_registry(&empty);
    dialog.scan();
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(prompts.calls[0].title, QStringLiteral("Explorador S7-200"));
    EXPECT_EQ(prompts.calls[0].text, QStringLiteral("Driver SIEMENS_S7 no registrado."));

    DriverRegistry missing;
    DriverClass cls = driver_class<ScriptedS7>();
    // Same driver, but its dependency check fails, so the reason given there must reach the user
    // word for word.
    cls.dependency_status = [] { return DependencyStatus{false, "snap7 no disponible"}; };
    missing.register_driver(cls);
    dialog.set_driver_registry(&missing);
    dialog.detect_range();
    // The refusals pile up in the recorder, so the latest one is read with back().
    EXPECT_EQ(prompts.calls.back().text, QStringLiteral("snap7 no disponible"));

    dialog.set_driver_registry(&scripted);
    // Equal limits describe an empty range, since the end byte is not part of it.
    field<QSpinBox>(dialog, "start")->setValue(100);
    field<QSpinBox>(dialog, "end")->setValue(100);
    dialog.scan();
    EXPECT_EQ(prompts.calls.back().kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts.calls.back().text, QStringLiteral("El byte final debe ser mayor que el byte inicial."));
    EXPECT_FALSE(dialog.busy());
    // Covers all three attempts: each was refused before a worker was started.
    EXPECT_EQ(DeviceTask::running(), 0);
}

// A Modbus device does not count; the dialog looks for S7 devices and must offer no task without
// one.
TEST_F(S7ScannerDialogTest, NoDeviceDisablesTheTasks) {
    project.add_device(DeviceConfig(Json{{"name", "M"}, {"driver", "MODBUS_TCP"}}));
    S7ActiveScannerDialog dialog(&project, &tags);
    for (const char* text : {"Auto detectar rango", "Escanear memoria activa", "Importar seleccionados"})
        EXPECT_FALSE(button(dialog, text)->isEnabled()) << text;
    EXPECT_EQ(dialog.status_label()->text(),
              QStringLiteral("No existe ningún dispositivo Siemens S7. Créalo primero en Comunicación → Dispositivos / Drivers."));
}

// Walks through the areas V, AI, M and back to V, checking the end byte and the bits box each
// time.
TEST_F(S7ScannerDialogTest, AreaRulesAndPresets) {
    project.add_device(s7_device("PLC"));
    S7ActiveScannerDialog dialog(&project, &tags);
    auto* area = field<QComboBox>(dialog, "area");
    auto* end = field<QSpinBox>(dialog, "end");
    auto* bits = by_test_id<QCheckBox>(&dialog, QStringLiteral("bits"));
    EXPECT_EQ(end->value(), 2048);
    area->setCurrentIndex(2);  // AI
    EXPECT_EQ(end->value(), 64);
    // AI unticks the box as well as disabling it. M enables it again but does not tick it, and
    // only the return to V does.
    EXPECT_FALSE(bits->isChecked());
    EXPECT_FALSE(bits->isEnabled());
    area->setCurrentIndex(1);  // M: enabled, tick as it was
    EXPECT_EQ(end->value(), 256);
    EXPECT_TRUE(bits->isEnabled());
    EXPECT_FALSE(bits->isChecked());
    area->setCurrentIndex(0);
    EXPECT_EQ(end->value(), 2048);
    EXPECT_TRUE(bits->isChecked());
    auto* preset = by_test_id<QComboBox>(&dialog, QStringLiteral("preset"));
    // The preset shows 512 B while the end byte is 2048: a preset takes effect when it is chosen,
    // not by being displayed.
    EXPECT_EQ(preset->currentText(), QStringLiteral("Preset 512 B"));
    preset->setCurrentIndex(3);
    EXPECT_EQ(end->value(), 4096);
    test::shot(&dialog, QStringLiteral("s7scan_config"));
}

// Emits the bridge signals directly, so the texts and the bar are checked without a driver or a
// worker.
TEST_F(S7ScannerDialogTest, FailureTextsAndProgressBar) {
    project.add_device(s7_device("PLC"));
    S7ActiveScannerDialog dialog(&project, &tags);
    // A null status marks the row whose message is wrapped in a longer explanation; there the
    // start and the end of the text are compared.
    struct Case {
        const char* error;
        const char* status;
        bool red;
    } cases[] = {
        {"Tarea CANCELADA por el usuario.", "Tarea CANCELADA por el usuario.", false},
        {"  read failed  ", "ESCANEO DETENIDO — read failed", true},
        {"ISO: Connection Closed By Peer", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Q_EMIT dialog.bridge()->failed(QStringLiteral("scan"), QString::fromUtf8(c.error));
        const QString text = dialog.status_label()->text();
        if (c.status) EXPECT_EQ(text, QString::fromUtf8(c.status));
        else
            EXPECT_TRUE(text.startsWith(QStringLiteral("ESCANEO DETENIDO — El PLC/adaptador cerró la conexión TCP.")) &&
                        text.endsWith(QStringLiteral("Detalle: ISO: Connection Closed By Peer")))
                << text.toStdString();
        // A cancel is no failure and must not turn red; the other two must.
        EXPECT_EQ(dialog.status_label()->styleSheet().contains(QStringLiteral("#ff8b8b")), c.red);
    }
    // The bar counts thousandths, cut off and not rounded, and stays within its limits: 0.9999
    // gives 999, -0.5 gives 0 and 7.0 gives 1000.
    const std::pair<double, int> bars[] = {{-0.5, 0}, {0.0, 0}, {0.2345, 234}, {0.9999, 999}, {1.0, 1000}, {7.0, 1000}};
    for (const auto& [fraction, value] : bars) {
        Q_EMIT dialog.bridge()->progress(fraction, QStringLiteral("m"));
        EXPECT_EQ(dialog.progress_bar()->value(), value) << fraction;
    }
}

TEST_F(S7ScannerDialogTest, LeafDisplayAndRows) {
    // In the second row current is an empty text, so the value falls back to real_value, 1.5. The
    // evidence joins the changed and nonzero flags; without either flag the activity text is
    // shown, and without that nothing.
    struct Case {
        Json metadata;
        const char* value;
        const char* evidence;
    } cases[] = {
        {Json{{"current", 12}, {"changed", true}, {"nonzero", true}}, "12", "CAMBIA + NO CERO"},
        {Json{{"current", ""}, {"real_value", 1.5}, {"nonzero", true}}, "1.5", "NO CERO"},
        {Json{{"activity", "SIN ACTIVIDAD"}}, "", "SIN ACTIVIDAD"},
        {Json::object(), "", ""},
    };
    for (const Case& c : cases) {
        BrowseItem node("n", "VW0:INT", "INT", true, "", {}, c.metadata);
        const auto [value, evidence] = _leaf_display(node);
        EXPECT_EQ(value, QString::fromUtf8(c.value)) << c.metadata.dump();
        EXPECT_EQ(evidence, QString::fromUtf8(c.evidence)) << c.metadata.dump();
    }
}

// ---- on the scripted driver -------------------------------------------------------------

TEST_F(S7ScannerDialogTest, BusyCancelKeepsTheOldTreeAndCloseAborts) {
    project.add_device(s7_device("PLC"));
    S7ActiveScannerDialog dialog(&project, &tags);
    dialog.set_driver_registry(&scripted);
    dialog.show();
    // Set while no worker runs, as roots is a plain vector.
    g_script.roots = {candidate_tree("VW100_INT")};
    // With the latch open the first scan finishes by itself and leaves the tree that the cancel
    // must not touch.
    g_script.latch = true;
    dialog.scan();
    ASSERT_TRUE(test::pump_until([&] { return !dialog.busy(); }));
    EXPECT_TRUE(dialog.status_label()->text().startsWith(QStringLiteral("Escaneo finalizado. 2 interpretación(es)")));
    const int rows_before = dialog.tree()->topLevelItemCount();
    ASSERT_EQ(rows_before, 1);

    // Cancel mid-scan.
    g_script.latch = false;
    // The latch is closed now, so this scan cannot end before it is cancelled.
    dialog.scan();
    EXPECT_TRUE(dialog.busy());
    EXPECT_EQ(dialog.tabs()->currentIndex(), 1);
    EXPECT_TRUE(button(dialog, "Cancelar tarea")->isEnabled());
    for (const char* text : {"Auto detectar rango", "Escanear memoria activa", "Importar seleccionados"})
        EXPECT_FALSE(button(dialog, text)->isEnabled()) << text;
    EXPECT_FALSE(dialog.device()->isEnabled());
    // 1000 means the fourth step has been reported, so the cancel hits a driver that is in the
    // middle of its operation.
    ASSERT_TRUE(test::pump_until([&] { return dialog.progress_bar()->value() == 1000; }));
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Leyendo y comparando memoria…"));
    dialog.cancel_task();
    ASSERT_TRUE(test::pump_until([&] { return !dialog.busy(); }));
    EXPECT_TRUE(g_script.aborted);
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Tarea cancelada por el usuario."));
    EXPECT_EQ(dialog.progress_bar()->value(), 0);
    // The cancelled scan returned nothing, and the rows of the finished one must still be there.
    EXPECT_EQ(dialog.tree()->topLevelItemCount(), rows_before);
    // One disconnect per scan at least: the cancelled job has to release its driver too.
    EXPECT_GE(g_script.disconnects.load(), 2);

    // Close while busy: the driver is aborted and the task ends within the bounded wait.
    g_script.aborted = false;
    // The abort flag was cleared just before; left set, it would end this task at once and the
    // close would have nothing to stop.
    dialog.detect_range();
    EXPECT_TRUE(dialog.busy());
    dialog.reject();
    // Checked without pumping events, so reject() itself must have made the abort call.
    EXPECT_TRUE(g_script.aborted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(DeviceTask::wait_idle(5000));
}

// Ends the application's loop during a scan, with the latch closed all the way: the abort is the
// only way out for the job.
TEST_F(S7ScannerDialogTest, QuitMidScanAbortsTheDriverAndEndsTheTask) {
    project.add_device(s7_device("PLC"));
    S7ActiveScannerDialog dialog(&project, &tags);
    dialog.set_driver_registry(&scripted);
    dialog.scan();
    ASSERT_TRUE(dialog.busy());
    // Makes sure the driver exists and is inside its operation before the quit signal; earlier
    // there might be nothing to abort.
    ASSERT_TRUE(test::pump_until([&] { return dialog.progress_bar()->value() == 1000; }));
    ASSERT_EQ(DeviceTask::running(), 1);
    // What the application emits when its event loop ends.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    // The direct connection ran the handlers within the call, so their effects are visible without
    // pumping.
    EXPECT_TRUE(g_script.aborted);
    EXPECT_EQ(DeviceTask::running(), 0);  // the hook waited for the job
    // The worker is gone, but the dialog hears of it through a queued delivery, so events must be
    // pumped before busy() changes.
    ASSERT_TRUE(test::pump_until([&] { return !dialog.busy(); }));
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Tarea cancelada por el usuario."));
    EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(S7ScannerDialogTest, ImportNamesDescriptionsAndWritable) {
    const std::string id = project.add_device(s7_device("PLC"));
    S7ActiveScannerDialog dialog(&project, &tags);
    dialog.import_checked();
    EXPECT_EQ(prompts.calls.back().text, QStringLiteral("Marca al menos una dirección candidata."));
    // Fills the tree without a scan, so the names and texts can be checked with no driver
    // involved.
    dialog._add_scan_item(nullptr, candidate_tree("VW100_INT"));
    QTreeWidgetItem* top = dialog.tree()->topLevelItem(0);
    // The root has no address to import, so it cannot be ticked.
    EXPECT_FALSE(top->flags() & Qt::ItemIsUserCheckable);
    QTreeWidgetItem* word = top->child(0)->child(0);
    QTreeWidgetItem* bit = top->child(1);
    QTextDocument tip;
    // The tooltip is HTML; rendering it lets the check compare the lines as the user reads them.
    tip.setHtml(word->toolTip(0));
    EXPECT_EQ(tip.toPlainText(),
              QStringLiteral("Escaneo heurístico de memoria viva.\nNo representa la tabla simbólica de MicroWIN.\n"
                             "Dirección: VW100:INT\nTipo: INT\nActividad: CAMBIA\nScore: 100\nHex: 12 34"));
    EXPECT_EQ(word->toolTip(1), word->toolTip(0));
    EXPECT_EQ(word->text(4), QStringLiteral("CAMBIA + NO CERO"));
    word->setCheckState(0, Qt::Checked);
    bit->setCheckState(0, Qt::Checked);
    by_test_id<QLineEdit>(&dialog, QStringLiteral("prefix"))->setText(QStringLiteral(" PLC1. "));
    test::SignalRecorder<int> imported(&dialog, &S7ActiveScannerDialog::tags_imported);
    dialog.import_checked();
    // The ticks survive an import, so the second call brings in the same rows again, and the word
    // gets the suffix _2.
    dialog.import_checked();
    ASSERT_EQ(imported.count(), 2u);
    EXPECT_EQ(std::get<0>(imported.at(1)), 2);
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Importados: 2 TAG(s) S7."));
    for (const char* name : {"PLC1.VW100_INT", "PLC1.VW100_INT_2"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(tags.contains(name));
        // Both copies keep the same address; just the name differs.
        EXPECT_EQ(tags.meta(name)["address"], "VW100:INT");
        EXPECT_EQ(tags.meta(name)["description"], "S7-200 Active Scan · CAMBIA");
        EXPECT_EQ(tags.meta(name)["device_id"], id);
        EXPECT_EQ(tags.meta(name)["driver"], "SIEMENS_S7");
    }
    ASSERT_TRUE(tags.contains("PLC1.V100.3"));
    EXPECT_EQ(tags.meta("PLC1.V100.3")["type"], "BOOL");
}

// ---- on the Snap7 server ----------------------------------------------------------------

TEST_F(S7ScannerDialogTest, Snap7DetectScanImportAndLearnedProfile) {
    test::S7TestServer server;
    const std::string id = project.add_device(server.device("PLC S7"));
    // The server's own memory for DB 1, which the dialog reads as V memory. The hook below changes
    // it while a scan is running.
    std::uint8_t* v = server.db(1);
    std::atomic<int> reads{0};
    server.set_on_read([v, &reads](const test::S7TestServer::Request& r) {
        // VW100 covers bytes 100 and 101. Each matching read raises the second one, so two samples
        // in a row never agree.
        if (r.area == 0x84 && r.db == 1) v[101] = static_cast<std::uint8_t>(++reads);  // VW100 toggles
    });
    S7ActiveScannerDialog dialog(&project, &tags);
    dialog.show();
    // Starts from a value unlike the expected one, so the 4096 found afterwards must come from the
    // detection.
    field<QSpinBox>(dialog, "end")->setValue(100);
    dialog.detect_range();
    ASSERT_TRUE(test::pump_until([&] { return !dialog.busy(); }, 60000));
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Rango legible detectado: 0 .. 4095 (4096 bytes)."));
    // The end byte is exclusive: the last readable byte is 4095, so the field gets 4096.
    EXPECT_EQ(field<QSpinBox>(dialog, "end")->value(), 4096);
    // The settings that worked are stored in the project's own device, not just in the copy used
    // by the task.
    EXPECT_TRUE(project.devices.at(id).params.contains("_last_good_connection_profile"));

    // Bytes 96 to 127 include VW100 and keep the scan on the real server short.
    field<QSpinBox>(dialog, "start")->setValue(96);
    field<QSpinBox>(dialog, "end")->setValue(128);
    // A change shows only between samples, so at least two are needed; three taken 50 ms apart
    // leave a margin.
    field<QSpinBox>(dialog, "samples")->setValue(3);
    field<QSpinBox>(dialog, "interval")->setValue(50);
    dialog.scan();
    ASSERT_TRUE(test::pump_until([&] { return !dialog.busy(); }, 60000));
    ASSERT_TRUE(dialog.status_label()->text().startsWith(QStringLiteral("Escaneo finalizado."))) << dialog.status_label()->text().toStdString();
    QTreeWidgetItem* found = nullptr;
    QTreeWidgetItemIterator it(dialog.tree());
    for (; *it; ++it)
        if ((*it)->text(1) == QStringLiteral("VW100:INT")) found = *it;
    ASSERT_NE(found, nullptr);
    // Tested with contains, because the evidence may also name the non-zero value.
    EXPECT_TRUE(found->text(4).contains(QStringLiteral("CAMBIA")));
    test::shot(&dialog, QStringLiteral("s7scan_results"));
    found->setCheckState(0, Qt::Checked);
    by_test_id<QLineEdit>(&dialog, QStringLiteral("prefix"))->setText(QStringLiteral("PLC1."));
    dialog.import_checked();
    ASSERT_TRUE(tags.contains("PLC1.VW100_INT"));
    EXPECT_EQ(tags.meta("PLC1.VW100_INT")["description"], "S7-200 Active Scan · CAMBIA");
}

TEST_F(S7ScannerDialogTest, DroppedLinkStopsTheScanInRed) {
    test::S7TestServer server;
    // Sits between the dialog and the server, so the link can be cut while the server itself keeps
    // running.
    test::S7WireProxy proxy(server.port());
    DeviceConfig d = server.device("PLC S7");
    // Sends the dialog through the proxy; with the server's own port the cut would have no effect.
    d.params["port"] = proxy.port();
    project.add_device(d);
    // The first chunk read drops the link and every later connection is refused.
    std::atomic<bool> refuse{false};
    proxy.set_refuse([&refuse](const test::S7WireProxy::Tsaps&) { return refuse.load(); });
    server.set_on_read([&](const test::S7TestServer::Request& r) {
        // One-byte reads pass, so the connection can be set up first. The flag limits the cut to
        // the first larger read.
        if (r.size > 1 && !refuse) {
            // Set before the links are dropped, so that a quick reconnect is already refused.
            refuse = true;
            proxy.drop_links();
        }
    });
    S7ActiveScannerDialog dialog(&project, &tags);
    dialog.show();
    dialog.scan();
    ASSERT_TRUE(test::pump_until([&] { return !dialog.busy(); }, 60000));
    // Just the beginning is fixed, since the rest depends on the error that the broken link
    // produces.
    EXPECT_TRUE(dialog.status_label()->text().startsWith(QStringLiteral("ESCANEO DETENIDO — ")))
        << dialog.status_label()->text().toStdString();
    EXPECT_TRUE(dialog.status_label()->styleSheet().contains(QStringLiteral("#ff8b8b")));
    test::shot(&dialog, QStringLiteral("s7scan_failed"));
}

}  // namespace
}  // namespace orva
