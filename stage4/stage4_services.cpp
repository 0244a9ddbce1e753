/*
 * Moves one group of engines through build, publish, run, stop and retire. The member pointers
 * hold the live group, while the helpers take a Set, a plain copy of such pointers, so that
 * configure() can hold the old and the new group side by side. configure() stops the old group,
 * builds the new one in locals, swaps it in and then restores the running state; start() calls it
 * when there is no alarm engine yet. The tag table keeps pointers to these objects, so unpublish()
 * has to run before they are closed or deleted.
 */
#include "stage4/stage4_services.h"

#include <exception>
#include <string>

#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/export_manager.h"
#include "stage4/historian_engine.h"
#include "stage4/integration_manager.h"
#include "stage4/stage4_storage.h"

namespace orva {

namespace {
Logger& log() { return named_logger("Stage4"); }

Json list_or_empty(const Json& value) { return value.is_array() ? value : Json::array(); }
Json map_or_empty(const Json& value) { return value.is_object() ? value : Json::object(); }
}  // namespace

// One configuration's storage and engines.
struct Stage4Services::Set {
    Stage4Storage* storage = nullptr;
    AlarmEngine* alarm = nullptr;
    HistorianEngine* historian = nullptr;
    AuditTrailEngine* audit = nullptr;
    ExportManager* exports = nullptr;
    IntegrationManager* integration = nullptr;
};

Stage4Services::Stage4Services(TagStore& tag_store, HmiProject& hmi_project, bool persist_data, QObject* parent)
    : QObject(parent), tags(&tag_store), project(&hmi_project), persist(persist_data) {}

// close() still calls into the tag table, so the TagStore must outlive this host. An exception
// that left a destructor would end the program, so it is swallowed here.
Stage4Services::~Stage4Services() {
    try {
        close();
    } catch (...) {
    }
}

void Stage4Services::set_action_engine(ActionEngine* engine) {
    action_engine = engine;
    // Before the first configure() there is no engine to tell; the kept pointer then reaches the
    // new one through its constructor.
    if (alarm_engine) alarm_engine->set_action_engine(engine);
}

void Stage4Services::stop_set(const Set& set) {
    // Each stop is guarded on its own: when the alarm engine throws, the historian after it still
    // gets its stop and with it the chance to write its samples.
    const auto guarded = [](const char* what, auto&& call) {
        try {
            call();
        } catch (const std::exception& e) {
            log().error(std::string(what) + ": " + e.what());
        }
    };
    if (set.alarm) guarded("Parada de alarmas", [&] { set.alarm->stop(); });
    if (set.historian) guarded("Parada del histórico", [&] { set.historian->stop(); });
    if (set.exports) guarded("Parada de exportaciones", [&] { set.exports->stop(); });
    if (set.integration) guarded("Parada de conectores", [&] { set.integration->stop(); });
}

// Clears a slot of the tag table only while it still names an object of this set, so an entry that
// someone else has put there since stays. The casts give the base-class pointer that the table
// stores.
void Stage4Services::unpublish(const Set& set) {
    if (!tags) return;
    if (set.alarm && tags->alarm_source() == static_cast<AlarmSource*>(set.alarm)) tags->set_alarm_source(nullptr);
    if (set.alarm && tags->alarm_engine() == static_cast<AlarmEngineInterface*>(set.alarm)) tags->set_alarm_engine(nullptr);
    if (set.historian && tags->historian_engine() == static_cast<HistorianEngineInterface*>(set.historian))
        tags->set_historian_engine(nullptr);
    if (set.storage && tags->historian_reader() == static_cast<HistorianReader*>(set.storage))
        tags->set_historian_reader(nullptr);
    if (set.audit && tags->audit_source() == static_cast<AuditSource*>(set.audit)) tags->set_audit_source(nullptr);
    if (set.exports && tags->export_source() == static_cast<ExportSource*>(set.exports)) tags->set_export_source(nullptr);
    if (set.integration && tags->integration_source() == static_cast<IntegrationSource*>(set.integration))
        tags->set_integration_source(nullptr);
}

// After a stop: the samples its historian still holds are lost with it.
void Stage4Services::count_lost(const Set& set) {
    if (!set.historian || set.historian->buffered() == 0) return;
    const auto lost = set.historian->buffered();
    // Adds up over the life of the host: 12 samples lost in one retirement and 3 in a later one
    // make 15.
    lost_samples += lost;
    log().error("Histórico retirado con " + std::to_string(lost) + " muestra(s) sin escribir");
}

// The engines go with deleteLater (a caller up the stack may be inside one of them).
void Stage4Services::retire(Set& set) {
    count_lost(set);
    // Deletion waits for the event loop, so until then the old objects still exist, already
    // stopped and unpublished.
    for (QObject* engine : std::initializer_list<QObject*>{set.integration, set.exports, set.audit, set.historian, set.alarm})
        if (engine) engine->deleteLater();
    // The database is closed at once and not with the deferred deletion, which releases the file
    // early.
    if (set.storage) {
        set.storage->close();
        set.storage->deleteLater();
    }
    set = Set{};
}

void Stage4Services::configure() {
    // Has to be read before stop(), which sets `running` to false.
    const bool was_running = running;
    Set old{storage, alarm_engine, historian_engine, audit_engine, export_manager, integration_manager};
    // Stopping first writes the old engines' buffered states and samples to the file the
    // new engines read back.
    stop();

    Set fresh;
    try {
        const std::string path = storage_path_for_project(storage_key ? storage_key : project->current_file, project->name);
        fresh.storage = new Stage4Storage(path, this);
        if (storage_busy_timeout_ms > 0) fresh.storage->db().set_busy_timeout(storage_busy_timeout_ms);
        // Only the first three engines see a null storage when `persist` is off; exports and
        // integration get the open database either way.
        Stage4Storage* owned = persist ? fresh.storage : nullptr;
        fresh.alarm = new AlarmEngine(*tags, owned, this, action_engine);
        fresh.alarm->load_definitions(list_or_empty(project->alarms));
        fresh.historian = new HistorianEngine(tags, owned, this);
        fresh.historian->load_configs(map_or_empty(project->historian_tags));
        fresh.audit = new AuditTrailEngine(owned, normalize_audit_settings(map_or_empty(project->audit_settings)), this);
        fresh.exports = new ExportManager(*project, *tags, fresh.storage, fresh.audit, true, this);
        fresh.exports->configure(list_or_empty(project->export_profiles));
        fresh.exports->set_alarm_engine(fresh.alarm);
        fresh.integration = new IntegrationManager(*project, *tags, fresh.storage, fresh.audit, this);
        fresh.integration->configure(list_or_empty(project->data_connectors));
        fresh.integration->set_alarm_engine(fresh.alarm);
        fresh.integration->set_audit_engine(fresh.audit);
    } catch (...) {
        // Nothing of the new set was started or published yet.
        delete fresh.integration;
        // Runs against the order of building, since later objects were given pointers to earlier
        // ones. Members not reached before the exception are still null, and deleting null does
        // nothing.
        delete fresh.exports;
        delete fresh.audit;
        delete fresh.historian;
        delete fresh.alarm;
        if (fresh.storage) {
            fresh.storage->close();
            delete fresh.storage;
        }
        unpublish(old);
        retire(old);
        // With the pointers null, a later start() finds no alarm engine and tries configure()
        // again.
        storage = nullptr;
        alarm_engine = nullptr;
        historian_engine = nullptr;
        audit_engine = nullptr;
        export_manager = nullptr;
        integration_manager = nullptr;
        throw;
    }

    unpublish(old);
    retire(old);
    storage = fresh.storage;
    alarm_engine = fresh.alarm;
    historian_engine = fresh.historian;
    audit_engine = fresh.audit;
    export_manager = fresh.exports;
    integration_manager = fresh.integration;

    tags->set_alarm_source(alarm_engine);
    tags->set_alarm_engine(alarm_engine);
    tags->set_historian_engine(historian_engine);
    tags->set_historian_reader(storage);
    tags->set_audit_source(audit_engine);
    tags->set_export_source(export_manager);
    tags->set_integration_source(integration_manager);

    // The alarm engine is set by now, so start() does not come back into configure(). The signal
    // follows, so its receivers find the new engines published and, if they ran before, running.
    if (was_running) start();
    Q_EMIT configured();
}

void Stage4Services::start() {
    if (running) return;
    if (!alarm_engine) configure();
    // configure() emits `configured`, and a slot connected to it may already have called start();
    // without this second test the engines would be started twice.
    if (running) return;
    running = true;
    alarm_engine->start();
    historian_engine->start();
    export_manager->start();
    integration_manager->start();
}

void Stage4Services::stop() {
    stop_set(Set{storage, alarm_engine, historian_engine, audit_engine, export_manager, integration_manager});
    running = false;
}

void Stage4Services::close() {
    stop();
    const Set current{storage, alarm_engine, historian_engine, audit_engine, export_manager, integration_manager};
    unpublish(current);
    // A second close(), such as the destructor's after an explicit one, finds null here and does
    // not count the same lost samples again.
    if (storage) {
        count_lost(current);
        storage->close();
        storage = nullptr;
    }
}

}  // namespace orva
