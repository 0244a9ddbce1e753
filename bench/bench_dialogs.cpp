// Dialog benchmarks (offscreen): a full redraw of the active alarm panel with 1,000 alarms
// on one `changed`, "Invertir" over 5,000 tag names with the counter refreshed once, the
// device tables under a burst of 1,000 `device_status` in one second (rebuilds counted:
// coalescing keeps them near one per 100 ms), the diagnostics tables over 10,000 tags, the
// security manager opened on 200 users, 50 roles and 300 screens (budget 150 ms), the user
// editor's accept of a new user with the default PBKDF2 count (budget 500 ms: the one freeze
// of the GUI), the S7 scanner's results tree with 10,000 candidates, a Modbus range of 10,000
// tags, the Kepware project tree with 50,000 nodes, one polish of a five-tab connector-sized
// form dialog (budget 30 ms), one ordinary event through the polish filter (budget 1 us), the
// trend chart's first paint of 1 and 8 series of 6,000 samples and the data-record viewer's
// load of 10,000 rows.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QImage>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QElapsedTimer>
#include <QListWidget>
#include <QObject>
#include <QThread>
#include <QTreeWidget>
#include <QStringList>
#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/communication_manager.h"
#include "comm/ui/communication_panel.h"
#include "comm/ui/device_dialogs.h"
#include "comm/ui/kepware_explorer_dialog.h"
#include "comm/ui/s7_scanner_dialog.h"
#include "comm/ui/tag_browser_dialog.h"
#include "designer/dialogs/ui_prompts.h"
#include "core/engine_refs.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialog_polish.h"
#include "designer/dialogs/secret_line_edit.h"
#include "designer/dialogs/tag_selector.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_storage.h"
#include "stage4/ui/active_alarm_panel.h"
#include "stage4/ui/audit_trail_dialog.h"
#include "stage4/ui/trend_viewers.h"
#include "stage5/model/security_model.h"
#include "stage5/ui/security_manager_dialog.h"

namespace {

// An alarm source with fixed rows. The acknowledge calls report success without touching the rows,
// so each `changed` makes the panel redraw identical content. Because the class has Q_OBJECT
// inside a .cpp file, the .moc include at the end of the file is required for it to link.
class StaticAlarms : public QObject, public orva::AlarmSource {
    Q_OBJECT
public:
    std::vector<orva::Json> snapshot() override { return rows; }
    int active_count() override { return static_cast<int>(rows.size()); }
    bool ack(const std::string&, const std::string&) override { return true; }
    bool ack_all(const std::string&) override { return true; }
    std::vector<orva::Json> rows;
Q_SIGNALS:
    void changed();
};

void BM_AlarmPanelRebuild(benchmark::State& state) {
    const char* priorities[] = {"CRITICAL", "HIGH", "MEDIUM", "LOW"};
    StaticAlarms alarms;
    for (int i = 0; i < state.range(0); ++i)
        alarms.rows.push_back({{"alarm_id", "ALM_" + std::to_string(i)}, {"priority", priorities[i % 4]},
                               {"state", "ACTIVE_UNACK"}, {"state_color", "#ff4040"}, {"acked", i % 2 == 0},
                               {"tag", "TAG_" + std::to_string(i)}, {"value", i * 0.5},
                               {"message", "Alarma " + std::to_string(i)},
                               {"last_active", "2026-01-01T10:00:00+00:00"}});
    orva::ActiveAlarmPanel panel(&alarms);
    // Sender and panel live in the same thread, so a directly connected slot finishes before the
    // emit returns and its redraw falls inside the timed iteration.
    for (auto _ : state) Q_EMIT alarms.changed();
    state.counters["rows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_AlarmPanelRebuild)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_TagSelectorBulk(benchmark::State& state) {
    QStringList names;
    // Numbers are padded with zeros to five digits, as in TAG_00042, so text order and numeric
    // order agree.
    for (int i = 0; i < state.range(0); ++i) names.append(QStringLiteral("TAG_%1").arg(i, 5, 10, QChar('0')));
    orva::TagSelectionDialog dialog(names);
    // Refreshes made while the dialog was being built are subtracted, and the difference is
    // divided by the iterations. A result of 1 means one refresh per inversion, however many names
    // changed.
    const int before = dialog.counter_refreshes();
    for (auto _ : state) dialog.invert();
    state.counters["counter_refreshes_per_invert"] =
        static_cast<double>(dialog.counter_refreshes() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TagSelectorBulk)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_DeviceStatusBurst(benchmark::State& state) {
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    std::vector<QString> ids;
    for (int i = 0; i < 50; ++i)
        ids.push_back(QString::fromStdString(project.add_device(orva::DeviceConfig(
            orva::Json{{"name", "PLC " + std::to_string(i)}, {"driver", "MODBUS_TCP"}, {"params", {{"host", "127.0.0.1"}}}}))));
    orva::CommunicationManager manager(&tags, &project);
    orva::DeviceManagerDialog dialog(&project, &manager);
    orva::CommunicationPanel panel(&project, &manager);
    // Both totals add up over the iterations and are divided by their number at the end, so the
    // counters stay per burst if the fixed count of one is raised.
    int rebuilds = 0;
    int panel_rebuilds = 0;
    for (auto _ : state) {
        // The counts are read before the burst because building the dialog and the panel may
        // already have caused rebuilds.
        const int before = dialog.rebuild_count();
        const int panel_before = panel.rebuild_count();
        QElapsedTimer clock;
        // Each status waits for its own absolute millisecond on this clock rather than a fixed
        // pause after the previous one, so delays don't add up. If a rebuild takes 8 ms, the
        // statuses that fell due meanwhile go out at once until the burst is back on schedule.
        clock.start();
        for (int i = 0; i < 1000; ++i) {
            // One status per millisecond, spread over the 50 devices.
            while (clock.elapsed() < i) QThread::usleep(100);
            // Each device gets 20 statuses, 50 ms apart, and `read_count` grows so that the
            // payload differs each time.
            Q_EMIT manager.device_status(ids[static_cast<std::size_t>(i % 50)], QStringLiteral("CONNECTED"), QString(),
                                         orva::Json{{"read_count", i}});
            // The coalescing timers can fire only while events are processed. Without this call
            // the burst would end with its rebuilds still pending, and the count would look far
            // better than in real use.
            QCoreApplication::processEvents();
        }
        while (clock.elapsed() < 1000 + orva::DeviceManagerDialog::REBUILD_DELAY_MS + 20) QCoreApplication::processEvents();
        // Read after the closing wait of one rebuild delay plus 20 ms, so the rebuild that the
        // last statuses left pending is included. That wait is also part of the reported time,
        // which makes the counters the useful result.
        rebuilds += dialog.rebuild_count() - before;
        panel_rebuilds += panel.rebuild_count() - panel_before;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rebuilds"] = rebuilds / n;
    state.counters["panel_rebuilds"] = panel_rebuilds / n;
    state.counters["statuses"] = 1000;
}
BENCHMARK(BM_DeviceStatusBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DiagnosticsRebuild(benchmark::State& state) {
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    // All the tags hang from this one device, and their addresses repeat after HR:999, so with
    // 10,000 tags each address is shared by ten.
    const std::string device = project.add_device(orva::DeviceConfig(orva::Json{{"name", "PLC"}, {"driver", "MODBUS_TCP"}}));
    for (int i = 0; i < state.range(0); ++i)
        tags.add("TAG_" + std::to_string(i), "HR:" + std::to_string(i % 1000), "FLOAT32", "MODBUS_TCP", i * 0.5, "",
                 device);
    orva::CommunicationManager manager(&tags, &project);
    orva::DiagnosticsDialog dialog(&project, &manager, &tags);
    for (auto _ : state) dialog.rebuild();
    state.counters["tags"] = static_cast<double>(state.range(0));
    // The budget is published next to the measurement for the reader to compare. Nothing here
    // fails when it is exceeded.
    state.counters["budget_ms"] = 300;
}
BENCHMARK(BM_DiagnosticsRebuild)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ScanTreeFill(benchmark::State& state) {
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    orva::BrowseItem root("V memory S7-200", "", "OBJECT", false, "V");
    for (int i = 0; i < state.range(0); ++i) {
        // An INT takes two bytes, so the word addresses advance by two: VW0, VW2, VW4 and so on up
        // to VW19998 for 10,000 candidates.
        const std::string word = "VW" + std::to_string(2 * i);
        root.children.emplace_back(word + " INT", word + ":INT", "INT", true, word + "_INT", std::vector<orva::BrowseItem>{},
                                   orva::Json{{"activity", "CAMBIA"}, {"changed", true}, {"current", i}, {"score", 100}});
    }
    orva::S7ActiveScannerDialog dialog(&project, &tags);
    for (auto _ : state) {
        // Clearing is inside the timed loop, so from the second iteration on the time includes
        // deleting the previous 10,000 items as well as adding the new ones.
        dialog.tree()->clear();
        dialog._add_scan_item(nullptr, root);
    }
    state.counters["candidates"] = static_cast<double>(state.range(0));
    state.counters["budget_ms"] = 1000;
}
BENCHMARK(BM_ScanTreeFill)->Arg(10000)->Unit(benchmark::kMillisecond);

// Answers the five range prompts: HR, offset 0, the count, UINT16, base "R".
class RangePrompts : public orva::UiPrompts {
public:
    explicit RangePrompts(int count) : count_(count) {}
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void critical(QWidget*, const QString&, const QString&) override {}
    // Confirmations are accepted, so a question in the middle of the import can't stop it.
    bool question(QWidget*, const QString&, const QString&) override { return true; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString folder(QWidget*, const QString&, const QString&) override { return {}; }
    // Answers are picked by the exact prompt title, accents included. If the dialog renames a
    // title, the call falls through to "R" and the import receives a wrong area or type, so these
    // strings have to follow the dialog's.
    std::optional<QString> item(QWidget*, const QString& title, const QString&, const QStringList&, int, bool) override {
        if (title == QStringLiteral("Área Modbus")) return QStringLiteral("HR");
        if (title == QStringLiteral("Tipo")) return QStringLiteral("UINT16");
        return QStringLiteral("R");
    }
    std::optional<int> integer(QWidget*, const QString& title, const QString&, int, int, int) override {
        // Any integer prompt other than "Cantidad" gets 0, which is how the offset is answered.
        return title == QStringLiteral("Cantidad") ? count_ : 0;
    }
    std::optional<QString> text(QWidget*, const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<double> real(QWidget*, const QString&, const QString&, double, double, double, int) override {
        return std::nullopt;
    }
    QColor color(QWidget*, const QColor&, const QString&) override { return {}; }
    int choice(QWidget*, const QString&, const QString&, const QStringList&, int) override { return -1; }

private:
    int count_;
};

void BM_ModbusRangeImport(benchmark::State& state) {
    // Declared before the scope that holds its address, so it is still alive when the scope ends.
    RangePrompts prompts(static_cast<int>(state.range(0)));
    orva::ScopedUiPrompts scope(&prompts);
    for (auto _ : state) {
        // The import leaves its tags in the project, so each iteration needs a new one, built with
        // the clock stopped. The same objects are destroyed at the end of the body with the clock
        // running, so their teardown does count.
        state.PauseTiming();
        orva::TagStore tags;
        orva::HmiProject project(&tags);
        project.add_device(orva::DeviceConfig(orva::Json{{"name", "PLC"}, {"driver", "MODBUS_TCP"}}));
        orva::CommunicationManager manager(&tags, &project);
        orva::TagBrowserDialog dialog(&project, &tags, &manager);
        state.ResumeTiming();
        dialog.create_modbus_range();
        benchmark::DoNotOptimize(tags.size());
    }
    state.counters["tags"] = static_cast<double>(state.range(0));
    state.counters["budget_ms"] = 2000;
}
BENCHMARK(BM_ModbusRangeImport)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_KepwareTreeFill(benchmark::State& state) {
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    std::vector<orva::BrowseItem> channels;
    const int per_device = 1000;
    int nodes = 0;
    // Each channel takes two nodes plus up to 1,000 tags. For 50,000 nodes, 49 full channels make
    // 49,098. The fiftieth adds its own two and then 900 tags, and the inner condition stops it at
    // exactly 50,000.
    for (int c = 0; nodes < state.range(0); ++c) {
        const std::string ch = "Channel" + std::to_string(c);
        orva::BrowseItem channel(ch, "", "KEPWARE_CHANNEL", false, ch, {},
                                 orva::Json{{"kepware_kind", "channel"}, {"channel", ch}, {"driver_name", "Simulator"}});
        orva::BrowseItem device("Device1", "", "KEPWARE_DEVICE", false, ch + "/Device1", {},
                                orva::Json{{"kepware_kind", "device"}, {"channel", ch}, {"device", "Device1"},
                                           {"driver_name", "Simulator"}});
        nodes += 2;
        for (int t = 0; t < per_device && nodes < state.range(0); ++t, ++nodes) {
            const std::string id = ch + ".Device1.Tag" + std::to_string(t);
            device.children.emplace_back("Tag" + std::to_string(t), id, "REAL", true, id, std::vector<orva::BrowseItem>{},
                                         orva::Json{{"kepware_kind", "tag"}, {"item_id", id}, {"driver_name", "Simulator"},
                                                    {"device_address", "R" + std::to_string(t)}});
        }
        // The children are complete by now, because the device is moved into its channel and the
        // channel into the list. Neither local may be used after its move.
        channel.children.push_back(std::move(device));
        channels.push_back(std::move(channel));
    }
    orva::KepwareNativeExplorerDialog dialog(&project, &tags, nullptr);
    for (auto _ : state) dialog.fill_tree(channels);
    // Reports the nodes really built. The two added per channel can pass the requested number by
    // one when a single node was left.
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["budget_ms"] = 3000;
}
BENCHMARK(BM_KepwareTreeFill)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_SecurityManagerOpen(benchmark::State& state) {
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    for (int i = 0; i < 300; ++i) project.add_screen("Pantalla " + std::to_string(i));
    orva::Json settings = orva::default_security_settings();
    settings["enabled"] = true;
    orva::Json roles = orva::default_roles();
    // Starts from the number of default roles, so the total comes to 50 whatever that number is,
    // and the modulo 50 index used for the users below stays in range.
    for (int i = static_cast<int>(roles.size()); i < 50; ++i)
        roles.push_back({{"role_id", "ROLE_R" + std::to_string(i)}, {"name", "Rol " + std::to_string(i)},
                         {"permissions", orva::Json::array({"SCREEN_VIEW", "TAG_WRITE"})}});
    settings["roles"] = roles;
    // One hash, made with the minimum iteration count, is copied into the 200 users. Deriving a
    // key for each of them would make the setup far slower and add nothing to what is measured.
    const orva::Json hash = orva::hash_password("Clave-bench-1", nullptr, orva::MIN_PASSWORD_ITERATIONS);
    orva::Json users = orva::Json::array();
    for (int i = 0; i < 200; ++i) {
        orva::Json user = hash;
        user["username"] = "user" + std::to_string(i);
        user["roles"] = orva::Json::array({roles[static_cast<std::size_t>(i % 50)]["role_id"], "ROLE_VIEWER"});
        users.push_back(user);
    }
    settings["users"] = users;
    orva::Json access = orva::Json::object();
    // One screen in three is restricted, 100 of the 300, and the others have no entry.
    for (int i = 0; i < 300; i += 3) access["Pantalla " + std::to_string(i)] = orva::Json::array({"ROLE_OPERATOR"});
    settings["screen_roles"] = access;
    project.security_settings = orva::normalize_security_settings(settings);
    for (auto _ : state) {
        // A new dialog per iteration, shown and with its events processed, so the time covers
        // construction, first layout and painting, and also its destruction at the end of the
        // body.
        orva::SecurityManagerDialog dialog(&project);
        dialog.show();
        QApplication::processEvents();
    }
    state.counters["users"] = 200;
    state.counters["budget_ms"] = 150;
}
BENCHMARK(BM_SecurityManagerOpen)->Unit(benchmark::kMillisecond);

void BM_UserEditAccept(benchmark::State& state) {
    const orva::Json settings = orva::normalize_security_settings(orva::default_security_settings());
    int n = 0;
    for (auto _ : state) {
        orva::UserEditDialog editor(settings);
        // Each iteration uses a new name, and the settings are const, so earlier users can't cause
        // a duplicate.
        editor.username_field()->setText(QStringLiteral("nuevo%1").arg(++n));
        // Checks the fourth role in the list, so the default settings have to provide at least
        // four.
        editor.role_list()->item(3)->setCheckState(Qt::Checked);
        editor.password_field()->setText(QStringLiteral("Clave-nueva-1"));
        editor.confirm_field()->setText(QStringLiteral("Clave-nueva-1"));
        // accept() is called directly, without exec(), so validation and key derivation run with
        // no nested event loop.
        editor.accept();
        // A form refused by validation would return early and look very fast. Reporting it as an
        // error keeps such a time from passing as a good result.
        if (editor.result() != QDialog::Accepted) state.SkipWithError("refused");
    }
    state.counters["iterations_pbkdf2"] = static_cast<double>(orva::DEFAULT_PASSWORD_ITERATIONS);
    state.counters["budget_ms"] = 500;
}
BENCHMARK(BM_UserEditAccept)->Unit(benchmark::kMillisecond);

// The audit state line over N chained events (built once per N in a temporary folder), 20
// new events per line: the full walk against the incremental one (budget 20 ms at 500,000,
// at least 50 times faster). And the viewer's load of 2,000 rows (budget 100 ms).
struct AuditFixture {
    // Members are destroyed in reverse order, and that order is needed: the engine holds a raw
    // pointer to the storage, and the storage has its database file inside the folder.
    QTemporaryDir dir;
    std::unique_ptr<orva::Stage4Storage> storage;
    std::unique_ptr<orva::AuditTrailEngine> engine;
    void add(int count) {
        // Events are written straight through the storage, not through the engine.
        for (int i = 0; i < count; ++i)
            storage->record_audit_event(orva::Json{{"action_type", "WRITE_VALUE"}, {"user_name", "op"},
                                                   {"description", "evento " + std::to_string(i)}});
    }
};

AuditFixture& audit_fixture(int events) {
    // Fixtures live until the process ends and are shared by the benchmarks that ask for the same
    // size. The state-line runs append 20 events per iteration, so a later user of the 50,000
    // fixture finds somewhat more than 50,000.
    static std::map<int, std::unique_ptr<AuditFixture>> fixtures;
    auto& slot = fixtures[events];
    if (!slot) {
        slot = std::make_unique<AuditFixture>();
        slot->storage = std::make_unique<orva::Stage4Storage>(slot->dir.filePath("audit.sqlite3").toStdString());
        // SQLite then doesn't wait for the disk on each commit, which makes inserting up to
        // 500,000 events practical. The cost is durability after a power cut, irrelevant for a
        // temporary file.
        slot->storage->db().exec_script("PRAGMA synchronous=OFF");
        slot->add(events);
        // The engine is created after the bulk insert. Its limits of 4,096 MB and 10,000,000
        // events are set high, the latter 20 times the larger fixture.
        slot->engine = std::make_unique<orva::AuditTrailEngine>(
            slot->storage.get(), orva::Json{{"enabled", true}, {"max_size_mb", 4096}, {"max_events", 10000000}});
    }
    return *slot;
}

void audit_state_line(benchmark::State& state, bool incremental) {
    AuditFixture& f = audit_fixture(static_cast<int>(state.range(0)));
    // This first call is outside the timed loop. In incremental mode it leaves the events already
    // stored behind the cursor, so each timed call has just the 20 new ones to check.
    f.engine->status(true, incremental);  // the cursor of a line already shown
    for (auto _ : state) {
        // The inserts run with the clock stopped, so the result is the cost of the status call and
        // not of writing the events.
        state.PauseTiming();
        f.add(20);
        state.ResumeTiming();
        const orva::Json status = f.engine->status(true, incremental);
        // A broken chain turns the run into an error, so a walk that ended early at a bad event
        // isn't reported as a fast one.
        if (!status["integrity_ok"].get<bool>()) state.SkipWithError("chain broken");
    }
    state.counters["events"] = static_cast<double>(state.range(0));
    if (incremental) state.counters["budget_ms"] = 20;
}

void BM_AuditStateLineFull(benchmark::State& state) { audit_state_line(state, false); }
// The full walk gets 3 iterations and the incremental one 20, because the first grows with the
// number of events and would take long at 500,000.
BENCHMARK(BM_AuditStateLineFull)->Arg(50000)->Arg(500000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AuditStateLineIncremental(benchmark::State& state) { audit_state_line(state, true); }
BENCHMARK(BM_AuditStateLineIncremental)->Arg(50000)->Arg(500000)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_AuditViewerLoad(benchmark::State& state) {
    AuditFixture& f = audit_fixture(50000);
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    orva::AuditTrailDialog dialog(project, &tags, f.engine.get());
    for (auto _ : state) dialog.load_viewer();
    // Taken from the table itself, so it shows how many rows the viewer really loaded out of the
    // 50,000 or more stored.
    state.counters["rows"] = dialog.event_table()->rowCount();
    state.counters["budget_ms"] = 100;
}
BENCHMARK(BM_AuditViewerLoad)->Iterations(5)->Unit(benchmark::kMillisecond);
// First paint of the trend chart (1250 x 600) with N series of 6,000 samples each
// (budgets 50 ms for one series, 300 ms for eight).
void BM_TrendPaint(benchmark::State& state) {
    orva::TrendSeries series;
    for (int s = 0; s < state.range(0); ++s) {
        std::vector<orva::Json> samples;
        // Each series is a sine with a period of about 314 samples, some 19 waves across the
        // chart. The amplitude is s + 1, so the curves of different series don't coincide.
        samples.reserve(6000);
        for (int i = 0; i < 6000; ++i)
            samples.push_back({{"ts_epoch", 1700000000.0 + i}, {"value_real", std::sin(i / 50.0) * (s + 1)},
                               {"value_text", "x"}, {"quality", "GOOD"}});
        series.emplace_back("TAG_" + std::to_string(s), std::move(samples));
    }
    orva::TrendChartWidget chart;
    chart.resize(1250, 600);
    // The widget is never shown. Rendering into an image of its own size runs the paint code
    // without a window, and the premultiplied format is the one Qt's raster painter handles
    // fastest.
    QImage image(1250, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.set_series(series);  // a new series: the paths are built again
        chart.render(&image);
    }
    state.counters["samples"] = static_cast<double>(state.range(0) * 6000);
    // The choice covers the two registered sizes, 1 and 8. Any other size added later would be
    // given the budget of eight series.
    state.counters["budget_ms"] = state.range(0) == 1 ? 50 : 300;
}
BENCHMARK(BM_TrendPaint)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The data-record viewer's load of 10,000 rows from a temp-file database into its table
// (budget 200 ms).
void BM_DataRecordFill(benchmark::State& state) {
    QTemporaryDir dir;
    orva::Stage4Storage storage(dir.filePath("stage4.sqlite").toStdString());
    // The ISO text is the same in all 10,000 rows. Their order rests on the epoch, which advances
    // one second per row.
    std::vector<orva::SampleRow> rows;
    for (int i = 0; i < 10000; ++i)
        rows.push_back(orva::SampleRow{"Nivel", 1700000000.0 + i, "2026-01-01T10:00:00+00:00", std::to_string(i),
                                       static_cast<double>(i), "GOOD", "BENCH"});
    storage.insert_samples(rows);
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    project.historian_tags = orva::Json{{"Nivel", orva::Json::object()}};
    orva::DataRecordViewerDialog dialog(project, &storage);
    // The row limit has to be raised before the first load. A spin box clamps values to its
    // maximum, so the `rows` counter below confirms how many were actually read.
    dialog.rows_spin()->setValue(10000);
    for (auto _ : state) dialog.load();
    state.counters["rows"] = static_cast<double>(dialog.rows().size());
    state.counters["budget_ms"] = 200;
}
BENCHMARK(BM_DataRecordFill)->Unit(benchmark::kMillisecond);

// The size of the connector editor: five tabs of form rows (line edits, spin boxes, combos,
// check boxes, a browse button per tab) above an OK / Cancel box.
void BM_PolishDialog(benchmark::State& state) {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Conector MySQL / Web"));
    auto* top = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget;
    const char* tab_names[] = {"General", "Destino", "Datos", "Seguridad", "Diagnóstico"};
    const char* labels[] = {"Nombre:", "Host:", "Puerto:", "Usuario:", "Contraseña:", "Timeout:", "Tabla:", "Ruta:"};
    for (const char* tab : tab_names) {
        // Pages, fields and the button are created without a parent. Adding them to the form
        // layout, the tabs and the outer layout reparents them to the dialog's tree, and the
        // dialog on the stack then deletes them.
        auto* page = new QWidget;
        auto* form = new QFormLayout(page);
        for (int i = 0; i < 8; ++i) {
            QWidget* field = nullptr;
            // Eight rows over four kinds of field give two of each kind per tab, so ten of each in
            // the whole dialog, regardless of what the labels say.
            switch (i % 4) {
            case 0: field = new QLineEdit; break;
            case 1: field = new QSpinBox; break;
            case 2: field = new QComboBox; break;
            default: field = new QCheckBox; break;
            }
            form->addRow(QString::fromUtf8(labels[i]), field);
        }
        form->addRow(new QPushButton(QStringLiteral("Examinar…")));
        tabs->addTab(page, QString::fromUtf8(tab));
    }
    top->addWidget(tabs);
    top->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
    // Shown once before the loop, so that the first layout and the style's own setup aren't
    // charged to the polish. From the second iteration on, the dialog has already been polished.
    dialog.show();
    QApplication::processEvents();
    for (auto _ : state) orva::polish_dialog(&dialog);
    state.counters["budget_ms"] = 30;
}
BENCHMARK(BM_PolishDialog)->Unit(benchmark::kMillisecond);

void BM_PolishFilterEvent(benchmark::State& state) {
    orva::DialogPolishFilter filter;
    QDialog dialog;
    // An event of a type that Qt sends constantly, so the figure is the overhead the filter adds
    // to ordinary traffic. The filter is called directly and not installed, which leaves Qt's
    // event dispatch out of the time.
    QEvent event(QEvent::UpdateRequest);
    for (auto _ : state) benchmark::DoNotOptimize(filter.eventFilter(&dialog, &event));
    // This budget is in microseconds while the benchmark reports nanoseconds, so the time to
    // compare with is 1,000.
    state.counters["budget_us"] = 1;
}
BENCHMARK(BM_PolishFilterEvent)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
    // QApplication picks its platform plugin in its constructor, so the variable has to be set
    // before that. A value already present in the environment is kept, which allows a run on a
    // real display.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_dialogs.moc"
