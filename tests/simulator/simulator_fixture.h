// Projects and helpers of the simulator suites: the example project as a document with
// changes, written as a snapshot file; a project with one Modbus device on a loopback test
// server; clicks on a scene object through the view; the event loop run until a condition.
#pragma once
#include <QApplication>
#include <QDeadlineTimer>
#include <QGraphicsView>

#include <functional>
#include <string>

#include <unistd.h>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "tests/support/gui/gui_events.h"

namespace orva::sim_test {

inline Json example_document() {
    return parse_json(read_file_bytes(std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi").value());
}

// The example without security, runtime keys changed by `runtime`.
inline Json plain_document(const Json& runtime = Json::object()) {
    Json doc = example_document();
    doc["security"]["enabled"] = false;
    for (const auto& [key, value] : runtime.items()) doc["runtime"][key] = value;
    return doc;
}

// A Modbus device "DEV_MB" on 127.0.0.1:`port` with the coil tag "Pulso" (C:3), the register
// tag "Motor" (HR:1), and on "Principal" a button "Pulsar" holding Pulso while pressed.
inline Json device_document(int port) {
    Json doc = plain_document();
    doc["devices"]["DEV_MB"] = Json{{"device_id", "DEV_MB"},
                                    {"name", "PLC de prueba"},
                                    {"driver", "MODBUS_TCP"},
                                    {"enabled", true},
                                    {"poll_ms", 50},
                                    {"reconnect_ms", 100},
                                    {"timeout_s", 0.5},
                                    {"params", Json{{"host", "127.0.0.1"}, {"port", port}, {"retries", 0}}}};
    const auto tag = [](const char* address, const char* type) {
        return Json{{"address", address}, {"type", type},  {"driver", "MODBUS_TCP"}, {"device_id", "DEV_MB"},
                    {"poll_ms", 50},      {"writable", true}, {"value", 0},          {"description", ""}};
    };
    doc["tags"]["Pulso"] = tag("C:3", "BOOL");
    doc["tags"]["Motor"] = tag("HR:1", "INT");
    Json button = doc["screens"]["Principal"]["objects"][0];
    for (const Json& object : doc["screens"]["Principal"]["objects"])
        if (object.value("kind", "") == "button") button = object;
    button["object_id"] = "BUTTON_PULSAR00001";
    button["name"] = "Pulsar";
    button["text"] = "PULSAR";
    button["x"] = 40.0;
    button["y"] = 560.0;
    button["tag"] = "Pulso";
    button["events"] = Json{{"on_click", Json::array()},
                            {"on_press", Json::array({Json{{"type", "MOMENTARY_BIT"}, {"tag", "Pulso"}}})},
                            {"on_release", Json::array()}};
    doc["screens"]["Principal"]["objects"].push_back(button);
    return doc;
}

inline std::string write_document(const std::string& path, const Json& doc) {
    write_file_direct(path, pretty_json(doc));
    return path;
}

// Runs the event loop until `done` holds (10 s at most); answers `done`.
inline bool wait_for(const std::function<bool()>& done, int timeout_ms = 10000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(2000);
    }
    return done();
}

inline HmiGraphicsObject* object_named(HmiScene& scene, const std::string& name) {
    for (HmiGraphicsObject* item : scene.hmi_items())
        if (item->data.name() == name) return item;
    return nullptr;
}

// The view point over the object's centre.
inline QPoint view_point(HmiView& view, HmiGraphicsObject& item) {
    return view.mapFromScene(item.sceneBoundingRect().center());
}

}  // namespace orva::sim_test
