/*
 * Keeps a map from connector key to a running receiver, either a PHP child process or an
 * in-process server, and builds start, status, viewer and stop on it. A start installs the exit
 * hooks, asks the status function, which also drops a dead entry, and then reuses, replaces or
 * creates the receiver by comparing signatures. A new receiver enters the map after its start has
 * succeeded, so a start that throws leaves no entry for its key. The map has no lock, so the
 * functions must share one thread.
 */
#include "stage4/local_receiver.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <sys/prctl.h>
#include <csignal>
#include <map>
#include <memory>

#include "core/base/errors.h"
#include "stage4/local_receiver_server.h"
#include "stage4/receiver_kit.h"

namespace orva {

namespace {

// `kind` decides which of the two pointers is set; the other stays null. `pid` is the child's for
// "php" but this application's own for "internal", so it must not be used to end a receiver.
struct Receiver {
    std::string kind;  // "php" or "internal"
    std::unique_ptr<QProcess> process;
    std::unique_ptr<LocalReceiverServer> server;
    int port = 0;
    qint64 pid = 0;
    // Taken at start and compared on the next start to choose between reuse and restart.
    std::string signature;
};

// Never destroyed: at static destruction the application is gone and a QProcess or server
// thread cannot be ended safely (the children end with the application, see hook_exit).
std::map<std::string, Receiver>& registry() {
    static auto* r = new std::map<std::string, Receiver>;
    return *r;
}

BrowserOpener& opener() {
    static BrowserOpener o;
    return o;
}

void open_url(const std::string& url) {
    if (opener()) {
        opener()(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

// A missing or null field gives "", and a value that is not a string gives its JSON text, so a
// numeric id 7 becomes "7".
std::string text_of(const Json& c, const char* key) {
    const auto it = c.find(key);
    if (it == c.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : compact_json(*it);
}

std::string endpoint_of(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/index.php"; }
std::string viewer_of(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/viewer.php"; }

// waitForFinished(0) lets QProcess notice an exit without the event loop. It also returns false
// for a process already known to have ended, so the state is checked as well.
bool alive(Receiver& r) {
    if (r.kind == "php") return r.process && !r.process->waitForFinished(0) && r.process->state() != QProcess::NotRunning;
    return r.server && r.server->running();
}

// Ends the PHP child by its own pid: terminate, 3 s, kill. False when it had already ended.
bool end_process(QProcess& p) {
    if (p.state() == QProcess::NotRunning || p.waitForFinished(0)) return false;
    p.terminate();
    // Both waits block the calling thread, up to 6 s together for a child that ignores terminate.
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
    return true;
}

bool stop_entry(Receiver& r) {
    if (r.kind == "php") return r.process && end_process(*r.process);
    if (r.server) r.server->stop();
    return true;
}

// Every receiver is stopped when the event loop quits and, for a program that returns from
// main without quitting, when the application object is destroyed.
void hook_exit() {
    // The QPointer clears itself when the application object dies, so a later application is
    // hooked again, while repeated starts under one application hook once.
    static QPointer<QCoreApplication> hooked;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || hooked == app) return;
    hooked = app;
    QObject::connect(app, &QCoreApplication::aboutToQuit, [] { stop_all_local_receivers(); });
    // When both hooks run, the second finds an empty registry and does nothing.
    qAddPostRoutine(stop_all_local_receivers);
}

// Polls until a connection succeeds. The deadline is tested between attempts, so the call can
// overrun total_ms by one attempt and one pause, about 250 ms.
bool port_accepts(int port, int total_ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < total_ms) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

}  // namespace

void set_local_receiver_browser_opener(BrowserOpener o) { opener() = std::move(o); }

std::string local_receiver_key(const std::string& id) { return id.empty() ? std::string("default") : id; }

// Replacement works byte by byte, so a two-byte UTF-8 letter gives two underscores: "Línea 1"
// becomes "L__nea_1". An empty LOCALAPPDATA counts as unset.
std::string local_receiver_folder(const std::string& id) {
    std::string out = local_receiver_key(id);
    for (char& ch : out) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                        ch == '_' || ch == '-';
        if (!ok) ch = '_';
    }
    const char* local = std::getenv("LOCALAPPDATA");
    const std::string base = (local && *local) ? std::string(local) : QDir::homePath().toStdString();
    return base + "/ORVA_HMI/http_receivers/" + out;
}

std::string local_receiver_signature(const Json& c) {
    Json sig = Json::object();
    for (const char* key : {"connector_id", "source", "tags", "api_key_header", "api_key", "bearer_token"}) {
        // An absent field is entered as null, so leaving a field out and setting it to null do not
        // cause a restart.
        const auto it = c.find(key);
        sig[key] = it == c.end() ? Json() : *it;
    }
    return canonical_json(sig, NonFinite::Text);
}

std::optional<Json> local_receiver_status(const std::string& connector_id) {
    auto& reg = registry();
    const auto it = reg.find(local_receiver_key(connector_id));
    if (it == reg.end()) return std::nullopt;
    // Asking for the status changes the registry: an entry found dead is cleaned up and erased
    // here.
    if (!alive(it->second)) {
        stop_entry(it->second);
        reg.erase(it);
        return std::nullopt;
    }
    const Receiver& r = it->second;
    return Json{{"kind", r.kind}, {"port", r.port}, {"pid", r.pid}, {"endpoint", endpoint_of(r.port)},
                {"viewer", viewer_of(r.port)}};
}

LocalReceiverStart start_local_receiver(const Json& connector, int preferred_port, bool open_viewer) {
    hook_exit();
    const std::string id = text_of(connector, "connector_id");
    const std::string key = local_receiver_key(id);
    const std::string signature = local_receiver_signature(connector);
    auto& reg = registry();
    // Passing the key instead of the id is fine, because "default" maps to itself. A result means
    // the entry is alive and still in the map.
    if (local_receiver_status(key)) {
        Receiver& r = reg.at(key);
        if (r.signature == signature) {
            if (open_viewer) open_url(viewer_of(r.port));
            return {endpoint_of(r.port), viewer_of(r.port), r.pid};
        }
        stop_local_receiver(key);
    }
    const std::string folder = generate_php_receiver(connector, local_receiver_folder(id), false);

    // The probe keeps the first free port bound; the internal kind serves on that socket.
    auto probe = std::make_unique<QTcpServer>();
    int port = 0;
    // With 18082 the loop tries 18082 to 18131; with 65500 it stops at 65535, the last valid port.
    for (int p = preferred_port; p < preferred_port + 50 && p <= 65535; ++p) {
        if (probe->listen(QHostAddress::LocalHost, static_cast<quint16>(p))) {
            port = p;
            break;
        }
    }
    if (!port) throw Error("No hay un puerto local libre entre 18082 y 18131.");

    Receiver r;
    r.port = port;
    r.signature = signature;
    const QString php = QStandardPaths::findExecutable(QStringLiteral("php"));
    if (!php.isEmpty()) {
        // PHP can bind the port only after the probe lets go of it.
        probe->close();
        auto proc = std::make_unique<QProcess>();
        proc->setProgram(php);
        proc->setArguments({QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-t"),
                            QString::fromStdString(folder)});
        proc->setWorkingDirectory(QString::fromStdString(folder));
        proc->setStandardOutputFile(QProcess::nullDevice());
        proc->setStandardErrorFile(QProcess::nullDevice());
        // Runs in the child before PHP does: Linux then sends it SIGTERM when the thread that
        // started it dies, so the child does not outlive a crash. That thread must therefore live
        // as long as the receiver.
        proc->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        proc->start();
        if (!proc->waitForStarted(3000)) throw Error(proc->errorString().toStdString());
        // A PHP that cannot serve usually exits at once, which the 350 ms wait catches; after that
        // the port must answer. A good start thus blocks for at least 350 ms.
        if (proc->waitForFinished(350) || !port_accepts(port, 2000)) {
            end_process(*proc);
            throw Error("PHP se cerró al iniciar el receptor local.");
        }
        r.kind = "php";
        r.pid = proc->processId();
        r.process = std::move(proc);
    } else {
        r.kind = "internal";
        r.pid = QCoreApplication::applicationPid();
        // release() hands the bound socket to the server, which deletes it when its thread ends,
        // so the port is never free in between.
        r.server = std::make_unique<LocalReceiverServer>(
            LocalReceiverServer::config_from_connector(connector, folder), probe.release());
    }
    LocalReceiverStart out{endpoint_of(port), viewer_of(port), r.pid};
    reg[key] = std::move(r);
    if (open_viewer) open_url(out.viewer);
    return out;
}

bool open_local_receiver_viewer(const std::string& connector_id) {
    const auto status = local_receiver_status(connector_id);
    if (!status) return false;
    open_url((*status)["viewer"].get<std::string>());
    return true;
}

bool stop_local_receiver(const std::string& connector_id) {
    auto& reg = registry();
    const auto it = reg.find(local_receiver_key(connector_id));
    if (it == reg.end()) return false;
    Receiver r = std::move(it->second);
    // stop_all_local_receivers passes a reference to the map's own key, which dies with this
    // erase, so connector_id must not be read afterwards.
    reg.erase(it);
    return stop_entry(r);
}

void stop_all_local_receivers() {
    // Each call erases the entry it is given, which is what ends the loop.
    auto& reg = registry();
    while (!reg.empty()) stop_local_receiver(reg.begin()->first);
}

}  // namespace orva
