/*
 * Lets tests watch and slow a running window through environment variables; a variable that is
 * unset or empty turns its switch off, and builds without the macro get empty functions, so
 * callers need no #ifdef.
 */
#include "runtime/window/runtime_test_hooks.h"

#ifdef ORVA_TEST_HOOKS
#include <QPixmap>
#include <QWidget>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/tag_store.h"
#include "platform/process/stop_signals.h"
#include "runtime/model/deployment.h"
#endif

namespace orva::runtime_test_hooks {

#ifdef ORVA_TEST_HOOKS

void dump_tags(const TagStore& tags) {
    const char* path = std::getenv("ORVA_TEST_TAG_DUMP");
    if (!path || !*path) return;
    Json rows = Json::object();
    tags.for_each_tag([&rows](const std::string& name, const Json& row) {
        Json out = Json::object();
        for (const char* key : {"value", "quality", "write_status", "write_error", "error", "driver"}) {
            const auto it = row.find(key);
            // A column the tag lacks is written as null, so each entry has the same six keys.
            out[key] = it == row.end() ? Json(nullptr) : *it;
        }
        rows[name] = std::move(out);
    });
    try {
        atomic_json_write(path, Json{{"pid", static_cast<long long>(::getpid())}, {"timestamp", utc_now_iso()},
                                     {"tags", std::move(rows)}});
    } catch (...) {
        // A test reads the next one.
    }
}

void shoot_window(QWidget& window) {
    const char* path = std::getenv("ORVA_TEST_WINDOW_SHOT");
    if (!path || !*path) return;
    const std::string target(path);
    const std::string part = target + ".part";
    // PNG is named because the .part suffix tells Qt no format. A failed save skips the rename and
    // leaves the previous picture in place.
    if (window.grab().save(QString::fromStdString(part), "PNG")) std::rename(part.c_str(), target.c_str());
}

void delay_load() {
    platform::test_pause_point("project_load");
    const char* text = std::getenv("ORVA_TEST_LOAD_DELAY_MS");
    if (!text || !*text) return;
    const long ms = std::strtol(text, nullptr, 10);
    // Text that is no number parses as 0 and, like a negative value, gives no wait.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

#else

void dump_tags(const TagStore&) {}
void shoot_window(QWidget&) {}
void delay_load() {}

#endif

}  // namespace orva::runtime_test_hooks
