/*
 * Runs one project as a windowless service and keeps a JSON snapshot of its tags, devices and
 * alarms for connected clients. service_main reads the arguments and starts a CommDaemon from a
 * project path or a deployment record; run() creates the parts in dependency order, connects their
 * signals and enters the Qt event loop. Change signals update the snapshot under its lock and are
 * then broadcast, while a 500 ms timer looks for a stop request or a new program and writes the
 * heartbeat. After the loop ends, the parts are stopped one by one and the loop's exit code goes
 * back to the caller.
 */
#include "service/comm_daemon.h"
#include "service/windows_service_host.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <utime.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "comm/communication_manager.h"
#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/model/data_folders.h"
#include "runtime/cache/state_cache_writer.h"
#include "runtime/model/deployment.h"
#include "runtime/store/installed_program_store.h"
#include "service/command_bridge.h"
#include "service/comm_ipc_server.h"
#include "stage4/alarm_engine.h"
#include "stage4/stage4_services.h"
#include "stage6/calculated_tag_engine.h"
#include "stage7/runtime_package.h"

namespace orva::service {
namespace {

bool is_loopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// What tells one installation from the next: its time stamp and its package id.
std::string installation_mark(const std::string& record_path) {
    const Json record = load_json(record_path, Json::object());
    if (!record.is_object()) return {};
    auto text = [&](const Json& obj, const char* key) {
        const auto it = obj.find(key);
        return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto manifest = record.find("manifest");
    // Stamp T and package P give "T|P". A missing or non-string field counts as empty, so an empty
    // object gives "|", which differs from the empty mark of a record that is no object.
    return text(record, "installed_at") + "|" +
           (manifest != record.end() && manifest->is_object() ? text(*manifest, "package_id") : std::string());
}

}  // namespace

CommDaemon::CommDaemon(std::string project_path, std::string host, int port, std::string token,
                       StopEvent stop_event)
    : project_path_(std::move(project_path)), host_(std::move(host)), port_(port), token_(std::move(token)),
      stop_event_(stop_event ? std::move(stop_event) : std::make_shared<std::atomic<bool>>(false)),
      logger_(get_logger("CommService", std::string("comm_service.log"))) {
    // The --project route passes no token, so one is obtained here, before run() hands it to the
    // server.
    if (token_.empty()) token_ = load_or_create_service_token();
    // Gives snapshot_copy() a well-formed record even before run() builds the full one.
    snapshot_ = Json{{"tags", Json::object()}, {"devices", Json::object()}, {"timestamp", utc_now_iso()}};
}

CommDaemon::~CommDaemon() {
    // Session threads use the bridge and snapshot_copy(), so they have to be joined before the
    // members go. After a normal run() the server is already stopped and this call does nothing.
    if (server_) server_->stop();
}

void CommDaemon::restart_on_program_change(std::string record_path) {
    program_record_ = std::move(record_path);
    // The baseline is read once; program_changed() compares the file's current mark with it on
    // each tick.
    program_mark_ = installation_mark(program_record_);
}

bool CommDaemon::program_changed() const {
    // An empty path, as in a --project run, switches the check off.
    return !program_record_.empty() && installation_mark(program_record_) != program_mark_;
}

Json CommDaemon::snapshot_copy() const {
    std::lock_guard<std::mutex> guard(snapshot_lock_);
    return snapshot_;
}

int CommDaemon::run() {
    // Checked before anything is created, so a wrong path opens no port and starts no thread.
    if (!QFileInfo::exists(qs(project_path_))) throw Error("Proyecto RUZI inexistente: " + project_path_);
    std::unique_ptr<QCoreApplication> own_app;
    if (!QCoreApplication::instance()) {
        // QCoreApplication keeps references to argc and argv for its whole life, hence the
        // statics. service_main already has an application, so this branch serves callers that
        // have none.
        static int argc = 1;
        static char name[] = "ORVA_Comm_Service";
        static char* argv[] = {name, nullptr};
        own_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    tags_ = std::make_unique<TagStore>();
    project_ = std::make_unique<HmiProject>(tags_.get());
    // The project fills the tag table through the pointer given above; the engines below take both
    // by reference, so the load comes first.
    project_->load(project_path_);
    // Calculated tags run here as in the runtime, so alarms, history and exports see them.
    try {
        calculated_ = std::make_unique<CalculatedTagEngine>(*project_, *tags_);
        calculated_->start();
    } catch (const std::exception& e) {
        logger_.error(std::string("Error iniciando TAGs calculados: ") + e.what());
    }
    comm_ = std::make_unique<CommunicationManager>(tags_.get(), project_.get());
    services_ = std::make_unique<Stage4Services>(*tags_, *project_, true);
    // Only the deployment route sets a package path; with --project the storage key is left as the
    // services have it.
    if (!package_path_.empty()) services_->set_storage_key(package_path_);
    services_->storage_busy_timeout_ms = STORAGE_BUSY_TIMEOUT_MS;
    try {
        services_->configure();
        services_->start();
    } catch (const std::exception& e) {
        // Communication goes on without alarms, history and exports (said again at the
        // start line, in the heartbeat and in the runtime's diagnostics).
        engines_error_ = e.what();
        // An empty text means "no failure" in the heartbeat and at the start line, so an exception
        // without a message still needs one.
        if (engines_error_.empty()) engines_error_ = "Error desconocido";
        logger_.error("Error iniciando Stage4Services: " + engines_error_);
    }
    // The engine is looked up at each call, because it may be absent when the data services failed
    // to start; the acknowledgement is then dropped.
    AlarmAckTarget alarms{
        [this](const std::string& id, const std::string& user) {
            if (services_ && services_->alarm_engine) services_->alarm_engine->ack(id, user);
        },
        [this](const std::string& user) {
            if (services_ && services_->alarm_engine) services_->alarm_engine->ack_all(user);
        }};
    // Built before the server, which keeps a plain pointer to it and calls it from session
    // threads.
    bridge_ = std::make_unique<CommandBridge>(tags_.get(), std::move(alarms), [this] { return snapshot_copy(); },
                                              &logger_);
    state_cache_ = std::make_unique<StateCacheWriter>(*tags_, project_->name, 1000);

    // The connections are made before comm_->start(), so the first device values are not missed.
    // With `this` as context, a signal emitted on another thread is queued to this object's
    // thread, which is why device_states_ needs no lock.
    QObject::connect(tags_.get(), &TagStore::changed, this,
                     [this](const QString& name, const Json&) { on_tag_changed(u8(name)); });
    QObject::connect(tags_.get(), &TagStore::meta_changed, this, [this](const QString& name) { on_tag_changed(u8(name)); });
    // Added or removed tags cannot be followed row by row, so the whole snapshot is built again.
    QObject::connect(tags_.get(), &TagStore::structure_changed, this, [this] { rebuild_snapshot(); });
    QObject::connect(comm_.get(), &CommunicationManager::device_status, this,
                     [this](const QString& id, const QString& state, const QString& message, const Json& stats) {
                         on_device_status(u8(id), u8(state), u8(message), stats);
                     });
    // Without an alarm engine the connection is skipped and the snapshot's alarm list stays empty.
    if (services_->alarm_engine)
        QObject::connect(services_->alarm_engine, &AlarmEngine::changed, this, [this] { on_alarms_changed(); });
    QObject::connect(comm_.get(), &CommunicationManager::log_message, this,
                     [this](const QString& level, const QString& text) {
                         if (level.toUpper() == "ERROR") logger_.error(u8(text));
                         else logger_.info(u8(text));
                     });

    if (!is_loopback(host_))
        logger_.warning("El enlace IPC escucha en " + host_ + ": el token y los datos viajan sin cifrar.");
    server_ = std::make_unique<CommIpcServer>(token_, bridge_.get(), [this] { return snapshot_copy(); }, &logger_);
    try {
        // For port 0 this is the port the system picked, which the heartbeat then reports. A
        // failure is logged and passed on, so run() ends before any device communication starts.
        bound_port_ = server_->listen(host_, port_);
    } catch (const std::exception& e) {
        logger_.error(e.what());
        throw;
    }
    server_->start();

    // Tags loaded before the connections above raised no signal here, so they enter the snapshot
    // through this full read, ahead of the first device report.
    rebuild_snapshot();
    comm_->start();

    QTimer timer;
    timer.setInterval(500);
    // Exceptions must not travel through Qt's event loop, so a failed tick is logged and the next
    // one follows 500 ms later.
    QObject::connect(&timer, &QTimer::timeout, this, [this] {
        try {
            tick();
        } catch (const std::exception& e) {
            logger_.error(std::string("Error en el ciclo del servicio: ") + e.what());
        }
    });
    timer.start();
    logger_.info("Comm Service iniciado. project=" + project_path_ + " host=" + host_ +
                 " port=" + std::to_string(bound_port_));
    if (!engines_error_.empty())
        logger_.warning("Comm Service sin alarmas, histórico, auditoría ni exportaciones: " + engines_error_);
    // Gives observers a current heartbeat at once instead of after the first timer tick.
    write_heartbeat(utc_now_iso());

    // Answers 0 after quit() and RESTART_EXIT_CODE after a program change.
    const int code = QCoreApplication::exec();
    timer.stop();
    logger_.info("Deteniendo Comm Service");
    // Calculated tags stop first, then the devices, then the data services, and the server last,
    // so clients stay connected while the others wind down. Each later step has its own handler,
    // so one failure does not keep the rest from stopping.
    if (calculated_) calculated_->stop();
    try {
        comm_->stop();
    } catch (const std::exception& e) {
        logger_.error(std::string("Error deteniendo CommunicationManager: ") + e.what());
    }
    try {
        services_->close();
    } catch (const std::exception& e) {
        logger_.error(std::string("Error deteniendo Stage4Services: ") + e.what());
    }
    try {
        server_->stop();
    } catch (...) {
    }
    return code;
}

void CommDaemon::tick() {
    // The stop request is tested first: if a new program appears in the same tick, the service
    // still ends with the plain exit code and asks for no restart.
    if (stop_event_->load()) {
        QCoreApplication::quit();
        return;
    }
    if (program_changed()) {
        logger_.warning("Programa activo actualizado; el Comm Service se detiene para reiniciarse.");
        QCoreApplication::exit(RESTART_EXIT_CODE);
        return;
    }
    // One time stamp serves the snapshot, the heartbeat file and the broadcast, so the three
    // agree.
    const std::string now = utc_now_iso();
    {
        std::lock_guard<std::mutex> guard(snapshot_lock_);
        snapshot_["timestamp"] = now;
    }
    write_heartbeat(now);
    if (state_cache_) {
        // A failed cache write must not cost clients the heartbeat message sent below.
        try {
            state_cache_->tick(device_states_);
        } catch (const std::exception& e) {
            logger_.error(std::string("No se pudo escribir state cache: ") + e.what());
        }
    }
    server_->broadcast(Json{{"type", "heartbeat"}, {"timestamp", now}});
}

void CommDaemon::write_heartbeat(const std::string& timestamp) {
    // Failures end inside this method, because run() also calls it directly, outside the timer's
    // handler. `running` needs an empty start error as well as the services' own flag.
    try {
        atomic_json_write(service_heartbeat_file(),
                          Json{{"component", "comm_service"}, {"timestamp", timestamp}, {"project", project_path_},
                               {"port", bound_port_}, {"clients", server_ ? server_->session_count() : 0},
                               {"devices", device_states_},
                               {"data_engines", {{"running", engines_error_.empty() && services_ && services_->running},
                                                 {"error", engines_error_}}}});
    } catch (const std::exception& e) {
        logger_.error(std::string("No se pudo escribir heartbeat: ") + e.what());
        // The supervisor judges the file's modification time: on a full disk it still moves,
        // so a live service is not restarted in a loop.
        try {
            ::utime(service_heartbeat_file().c_str(), nullptr);
        } catch (...) {
        }
    }
}

void CommDaemon::rebuild_snapshot() {
    if (!tags_) return;
    Json rows = Json::object();
    for (const std::string& name : tags_->ordered_names()) rows[name] = tags_->meta(name);
    // Adds the project, path and alarm fields that the constructor's first version lacks.
    Json fresh{{"project", project_ ? project_->name : std::string()},
               {"project_path", project_path_},
               {"timestamp", utc_now_iso()},
               {"tags", std::move(rows)},
               {"devices", device_states_},
               {"alarms", current_alarms()}};
    // The record is built before the lock is taken, so readers on other threads wait only for the
    // move.
    std::lock_guard<std::mutex> guard(snapshot_lock_);
    snapshot_ = std::move(fresh);
}

Json CommDaemon::current_alarms() const {
    Json list = Json::array();
    // Gives an empty array rather than null, so clients can read `alarms` as a list in either
    // case.
    if (!services_ || !services_->alarm_engine) return list;
    for (Json& item : services_->alarm_engine->query_current()) list.push_back(std::move(item));
    return list;
}

void CommDaemon::on_alarms_changed() {
    if (!server_) return;
    Json alarms = current_alarms();
    {
        std::lock_guard<std::mutex> guard(snapshot_lock_);
        // Copied here because the same list is moved into the broadcast below.
        snapshot_["alarms"] = alarms;
    }
    server_->broadcast(Json{{"type", "alarm_state"}, {"alarms", std::move(alarms)}});
}

void CommDaemon::on_tag_changed(const std::string& name) {
    const Json* row = tags_->find(name);
    // A name that is no longer in the table is ignored, with neither a snapshot change nor a push.
    if (!row) return;
    {
        std::lock_guard<std::mutex> guard(snapshot_lock_);
        snapshot_["tags"][name] = *row;
    }
    // Sent after the lock is released, so encoding and queueing do not hold up threads that copy
    // the snapshot.
    server_->broadcast(Json{{"type", "tag"}, {"name", name}, {"meta", *row}});
}

void CommDaemon::on_device_status(const std::string& device_id, const std::string& state,
                                  const std::string& message, const Json& stats) {
    Json record{{"state", state}, {"message", message}, {"stats", stats}, {"timestamp", utc_now_iso()}};
    // A second copy beside the snapshot: the heartbeat, the state cache and rebuild_snapshot()
    // read it on the main thread without taking the lock.
    device_states_[device_id] = record;
    if (state_cache_) state_cache_->mark_dirty();
    {
        std::lock_guard<std::mutex> guard(snapshot_lock_);
        snapshot_["devices"][device_id] = record;
    }
    server_->broadcast(Json{{"type", "device"}, {"device_id", device_id}, {"payload", record}});
}

int run_from_deployment(const std::optional<std::string>& deployment_path, StopEvent stop_event) {
    const Json record = load_deployment(deployment_path);
    if (!record.is_object() || record.empty()) throw Error("No existe deployment de Runtime.");
    // A field that is missing, empty or not a string yields the fallback, so an empty
    // "service_host" still gives 127.0.0.1.
    auto text = [&](const Json& obj, const char* key, const std::string& fallback) {
        auto it = obj.find(key);
        return it != obj.end() && it->is_string() && !it->get<std::string>().empty() ? it->get<std::string>() : fallback;
    };
    std::string project_path = text(record, "project_path", "");
    std::string package_path = text(record, "package_path", "");
    // A record may name the package as its project. With project_path "a.orvarun" and no
    // package_path, both names point at the package, and the next step replaces project_path with
    // the project extracted from it.
    if (package_path.empty() && QFileInfo(qs(project_path)).suffix().toLower() == "orvarun") package_path = project_path;
    if (!package_path.empty() && (project_path.empty() || project_path == package_path))
        project_path = extract_runtime_package(package_path).project_path;
    const Json settings = record.contains("runtime_settings") && record["runtime_settings"].is_object()
                              ? record["runtime_settings"]
                              : Json::object();
    const std::string host = text(settings, "service_host", "127.0.0.1");
    int port = 37651;
    // A port written as text or as a fraction is ignored and 37651 stays.
    if (auto it = settings.find("service_port"); it != settings.end() && it->is_number_integer())
        port = it->get<int>();
    CommDaemon daemon(project_path, host, port, text(record, "service_token", ""), std::move(stop_event));
    daemon.set_package_path(package_path);
    std::error_code error;
    // equivalent() compares the files themselves, not the spelling of the paths. With an error
    // code it answers false instead of throwing, so a package that cannot be examined simply gets
    // no watch.
    if (!package_path.empty() && std::filesystem::equivalent(package_path, active_package_path(), error))
        daemon.restart_on_program_change(active_state_path());
    return daemon.run();
}

namespace {

// Global because a signal handler receives no context pointer.
int signal_pipe[2] = {-1, -1};

// Runs in signal context, where locks, allocation and Qt calls are not allowed; write() is. The
// byte carries the request to the event loop.
extern "C" void on_stop_signal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &byte, 1);
}

}  // namespace

const char* const SERVICE_USAGE =
    "usage: ORVA_Comm_Service [-h] [--deployment DEPLOYMENT] [--project PROJECT] [--host HOST] [--port PORT]\n"
    "                         [--service-host]\n"
    "       ORVA_Comm_Service {install,remove,start,stop}\n"
    "\n"
    "Servicio de comunicación: dispositivos, alarmas, histórico y enlace local con el Runtime.\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --deployment DEPLOYMENT\n"
    "                        registro de despliegue (JSON); da el paquete, host y puerto\n"
    "  --project PROJECT     paquete .orvarun o proyecto a servir\n"
    "  --host HOST           dirección de escucha (127.0.0.1)\n"
    "  --port PORT           puerto de escucha (37651; 0 elige uno libre)\n"
    "  --service-host        corre como servicio del sistema\n";

int service_main(int argc, char** argv) {
    // Help is looked for in every position before anything is parsed, so "--port x --help" prints
    // the usage and not an error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << SERVICE_USAGE;
            return 0;
        }
    }
    if (argc > 1) {
        const std::string verb = argv[1];
        // These verbs count only as the first argument and are handled before a Qt application
        // exists; the verb itself is passed along.
        if (verb == "install" || verb == "remove" || verb == "start" || verb == "stop")
            return handle_command_line(std::vector<std::string>(argv + 1, argv + argc));
    }
    QCoreApplication app(argc, argv);
    bool service_host = false;
    std::string deployment, project, host = "127.0.0.1";
    int port = 37651;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument and moves `i` past it, so the loop does not read the value
        // as an option. False when the option stands last.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string port_text;
        bool given = true;
        if (arg == "--service-host") service_host = true;
        else if (arg == "--deployment") given = value(deployment);
        else if (arg == "--project") given = value(project);
        else if (arg == "--host") given = value(host);
        else if (arg == "--port") {
            if (!value(port_text)) {
                std::cerr << "Falta el valor de " << arg << "\n";
                return 2;
            }
            char* end = nullptr;
            const long parsed = std::strtol(port_text.c_str(), &end, 10);
            // `*end` catches trailing text: "80x" stops at the x and is refused. Port 0 is allowed
            // and asks for a free port.
            if (!end || *end || parsed < 0 || parsed > 65535) {
                std::cerr << "Puerto inválido: " << port_text << "\n";
                return 2;
            }
            port = static_cast<int>(parsed);
        } else {
            std::cerr << "Opción desconocida: " << arg << "\n";
            return 2;
        }
        if (!given) {
            std::cerr << "Falta el valor de " << arg << "\n";
            return 2;
        }
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<QSocketNotifier> notifier;
    // Non-blocking on both ends: the handler cannot hang on a full pipe, and the draining loop
    // below ends once the pipe is empty. If no pipe can be made, the signals keep their default
    // action.
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [stop] {
            char buffer[16];
            while (::read(signal_pipe[0], buffer, sizeof buffer) > 0) {
            }
            // Only sets the flag; tick() sees it at its next run, within about 500 ms, and leaves
            // the loop in order.
            stop->store(true);
        });
    }
    if (service_host) return OrvaCommService(stop).SvcDoRun();
    try {
        // --project wins when both are given. --host and --port apply only to this route, since a
        // deployment takes its address from the record.
        if (!project.empty()) return CommDaemon(project, host, port, {}, stop).run();
        return run_from_deployment(deployment.empty() ? std::nullopt : std::optional<std::string>(deployment), stop);
    } catch (const std::exception& e) {
        get_logger("CommService", std::string("comm_service.log")).error(e.what());
        std::cerr << e.what() << "\n";
        return 1;
    }
}

}  // namespace orva::service
