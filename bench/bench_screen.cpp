// Screen benchmarks (offscreen, 1280x720, runtime mode unless said): a full render of 500
// bound objects; one tag change reaching 500 items of which one is interested, through one
// connection per item against the scene's dispatch; screen switches of 500 objects with 100
// smart connections, plain and with 20 embedded 200 KB pictures; and one edit-mode drag step
// of 100 selected objects joined by 100 connections.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/action_engine.h"
#include "core/hmi_object.h"
#include "core/tag_store.h"
#include "designer/fonts.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"

namespace {

using orva::Json;

// 25 columns of 51.2 span 1280 and the 20 rows that 500 objects need, at 36 each, span 720, so the
// grid fills the rendered area exactly. The 48 by 34 objects leave a small gap in each cell, so
// neighbours never overlap.
constexpr int COLUMNS = 25;
constexpr double CELL_W = 51.2;
constexpr double CELL_H = 36.0;

// One object record at grid cell i, bound to its own tag.
Json cell(int i, const std::string& kind, const std::string& tag, const std::string& prefix) {
    // Integer division picks the row: i = 27 gives column 2 and row 1, so x = 102.4 and y = 36.
    // The id is the prefix plus i, which connections() rebuilds to name its end points.
    return Json{{"kind", kind},
                {"object_id", prefix + std::to_string(i)},
                {"x", (i % COLUMNS) * CELL_W},
                {"y", (i / COLUMNS) * CELL_H},
                {"width", 48},
                {"height", 34},
                {"tag", tag}};
}

// The 500-object screen: 150 numeric displays, 100 bit lamps, 50 valves and pumps, 50 tanks
// and bars, 50 gauges, 50 shapes with fill and level dynamics, 50 buttons.
Json screen_objects(orva::TagStore& tags, const std::string& prefix) {
    Json rows = Json::array();
    // i runs on through all groups while k restarts in each, so the order of the add calls fixes
    // the index ranges: displays 0-149, lamps 150-249, valves and pumps 250-299, tanks and bars
    // 300-349, gauges 350-399, shapes 400-449, buttons 450-499. The benchmarks below index into
    // these ranges, so reordering the groups changes what they measure.
    int i = 0;
    auto add = [&](int count, auto make) {
        for (int k = 0; k < count; ++k, ++i) rows.push_back(make(i, k));
    };
    // Tags are numbered by the object's index, so no two objects of one screen share a tag. The
    // contains check lets a second screen be built on the same table: it reuses the tags of the
    // first.
    auto real_tag = [&](int n) {
        const std::string name = "R" + std::to_string(n);
        if (!tags.contains(name)) tags.add(name, "", "REAL", "SIM", 12.5 + n);
        return name;
    };
    auto bit_tag = [&](int n) {
        const std::string name = "B" + std::to_string(n);
        if (!tags.contains(name)) tags.add(name, "", "BOOL", "SIM", n % 2 == 0);
        return name;
    };
    add(150, [&](int n, int) { return cell(n, "numeric_display", real_tag(n), prefix); });
    add(100, [&](int n, int) { return cell(n, "bit_switch", bit_tag(n), prefix); });
    add(50, [&](int n, int k) { return cell(n, k % 2 ? "pump" : "valve", bit_tag(n), prefix); });
    add(50, [&](int n, int k) { return cell(n, k % 2 ? "bar" : "tank", real_tag(n), prefix); });
    add(50, [&](int n, int) { return cell(n, "gauge", real_tag(n), prefix); });
    add(50, [&](int n, int) {
        Json row = cell(n, "shape_rect", real_tag(n), prefix);
        const std::string tag = row["tag"];
        // Both dynamics follow the object's own tag. Indices 400 to 449 start at 412.5 to 461.5,
        // inside the 0 to 600 source range.
        row["bindings"] = {{"dynamics",
                            {{"fill", {{"enabled", true}, {"tag", tag}, {"source_min", 0}, {"source_max", 600}}},
                             {"level", {{"enabled", true}, {"tag", tag}, {"source_min", 0}, {"source_max", 600}}}}}};
        return row;
    });
    add(50, [&](int n, int) {
        Json row = cell(n, "button", bit_tag(n), prefix);
        // The extra pair of braces makes on_press an array with one action object; with one pair
        // fewer it would be the object itself.
        row["events"] = {{"on_press", {{{"type", "MOMENTARY_BIT"}, {"tag", row["tag"]}}}}};
        return row;
    });
    return rows;
}

// 100 connections between neighbouring objects.
Json connections(const std::string& prefix, int count = 100) {
    Json rows = Json::array();
    // Link i joins objects 2i and 2i + 1, so no object has two links and 100 links need objects 0
    // to 199. Neighbouring means by index: link 12 joins 24, at the end of the first row, to 25,
    // at the start of the second.
    for (int i = 0; i < count; ++i)
        rows.push_back({{"connection_id", "LINK_" + prefix + std::to_string(i)},
                        {"source_object_id", prefix + std::to_string(2 * i)},
                        {"target_object_id", prefix + std::to_string(2 * i + 1)},
                        {"route", i % 2 ? "direct" : "orthogonal"},
                        {"arrow", i % 3 == 0}});
    return rows;
}

// A PNG of about 200 KB (noise compresses poorly), Base64.
std::string picture_b64(int seed) {
    // 256 x 256 pixels of three random bytes are 196,608 bytes, which sets the PNG size; Base64
    // adds about a third. The fixed seed gives the same picture on every run.
    QImage image(256, 256, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, random.generate() | 0xff000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// Takes the values by copy, so sorting leaves the caller's samples in order.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest rank without interpolating: 60 samples at 0.95 give index 56, and 20
    // samples give 18, the second largest.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The view's own backing store is premultiplied ARGB32, the format the raster engine blends
// in; straight ARGB32 is also measured (every span converted on the way in and out).
void BM_ScreenRender500(benchmark::State& state, QImage::Format format) {
    orva::TagStore tags;
    orva::ActionEngine engine(tags);
    // Declared after the tag table and the engine it points to, so it is destroyed before them.
    orva::HmiScene scene(&tags, &engine);
    scene.set_runtime_mode(true);
    scene.load_objects(screen_objects(tags, "OBJ_"));
    scene.refresh_security();
    QImage image(1280, 720, format);
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // QGraphicsScene::render keeps the aspect ratio by default, so a scene rectangle of other
        // proportions would not fill the whole image.
        scene.render(&painter, QRectF(0, 0, 1280, 720), scene.sceneRect());
        // Ends painting before the clock is read, so the sample includes the painter's closing
        // work.
        painter.end();
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["mean_ms"] = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    state.counters["p95_ms"] = percentile(ms, 0.95);
}
BENCHMARK_CAPTURE(BM_ScreenRender500, argb32_premultiplied, QImage::Format_ARGB32_Premultiplied)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);
BENCHMARK_CAPTURE(BM_ScreenRender500, argb32, QImage::Format_ARGB32)->Unit(benchmark::kMillisecond)->Iterations(60);

// Microseconds per change of the one interested tag.
double change_cost_us(orva::TagStore& tags, int changes) {
    QElapsedTimer timer;
    timer.start();
    // The values cycle from 1 to 7, so consecutive writes always differ. This also holds between
    // calls of 5000 changes: the last write is 2.0 and the next call begins with 1.0.
    for (int i = 0; i < changes; ++i) tags.set("R0", 1.0 + i % 7);
    return static_cast<double>(timer.nsecsElapsed()) / 1e3 / changes;
}

// The same 500 items twice, each on its own tag table: in a plain toolkit scene every item
// keeps its own connection (500 slot calls per change); in an HmiScene the scene's map
// reaches the one item bound to the changed tag.
void BM_TagChangeDispatch(benchmark::State& state) {
    orva::TagStore naive_tags;
    orva::ActionEngine naive_engine(naive_tags);
    QGraphicsScene plain;
    for (const Json& row : screen_objects(naive_tags, "OBJ_")) {
        auto* item = new orva::HmiGraphicsObject(orva::HmiObject::from_dict(row), &naive_tags, &naive_engine);
        item->set_runtime_mode(true);
        // The plain scene takes ownership of the item and, being declared later, deletes it before
        // the tag table and engine go.
        plain.addItem(item);
    }
    orva::TagStore tags;
    orva::ActionEngine engine(tags);
    orva::HmiScene scene(&tags, &engine);
    scene.set_runtime_mode(true);
    scene.load_objects(screen_objects(tags, "OBJ_"));
    constexpr int CHANGES = 5000;
    double naive = 0.0, dispatch = 0.0;
    for (auto _ : state) {
        // Both tables are timed in the same iteration under like conditions. The results are
        // overwritten each time, so the counters report the last iteration, not a mean.
        naive = change_cost_us(naive_tags, CHANGES);
        dispatch = change_cost_us(tags, CHANGES);
    }
    state.counters["naive_us"] = naive;
    state.counters["scene_us"] = dispatch;
    state.counters["ratio"] = dispatch > 0 ? naive / dispatch : 0.0;
    state.counters["listeners"] = scene.tag_listener_count(QStringLiteral("R0"));
}
BENCHMARK(BM_TagChangeDispatch)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScreenSwitch500(benchmark::State& state, bool pictures) {
    orva::TagStore tags;
    orva::ActionEngine engine(tags);
    orva::HmiScene scene(&tags, &engine);
    scene.set_runtime_mode(true);
    // Both screens are built before timing and share one tag table; the prefixes keep their object
    // ids apart.
    Json screens[2] = {screen_objects(tags, "A_"), screen_objects(tags, "B_")};
    const Json links[2] = {connections("A_"), connections("B_")};
    if (pictures) {
        for (Json& rows : screens)
            for (int i = 0; i < 20; ++i) {
                // Rows 480 to 499 are the last 20 buttons. They become images but keep their tag
                // and press event, and the seed i gives both screens the same 20 pictures.
                Json& row = rows[static_cast<std::size_t>(480 + i)];
                row["kind"] = "image";
                row["image_b64"] = picture_b64(i);
            }
    }
    std::vector<double> ms;
    int which = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        scene.load_objects(screens[which], "SCREEN_" + std::to_string(which), "Pantalla");
        // The links name objects by id, so they follow the load of the screen that holds those
        // ids.
        scene.set_smart_connections(links[which]);
        scene.set_runtime_mode(true);
        scene.refresh_security();
        // No event loop runs here, so objects handed to deleteLater would pile up from switch to
        // switch. Delivering their deletion now also counts it in the switch time.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        which = 1 - which;
    }
    state.counters["mean_ms"] = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    state.counters["p95_ms"] = percentile(ms, 0.95);
}
BENCHMARK_CAPTURE(BM_ScreenSwitch500, plain, false)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_ScreenSwitch500, pictures, true)->Unit(benchmark::kMillisecond)->Iterations(20);

void send_mouse(QWidget* widget, QEvent::Type type, const QPoint& at) {
    // Follows Qt's convention: button is the one that caused the event, held the state after it. A
    // move therefore has no button but left held, and a release has left as button with none held.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::MouseButtons(Qt::NoButton) : Qt::MouseButtons(Qt::LeftButton);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void BM_DragStep100(benchmark::State& state) {
    orva::TagStore tags;
    orva::ActionEngine engine(tags);
    orva::HmiScene scene(&tags, &engine);
    Json rows = screen_objects(tags, "OBJ_");
    // Keeps objects 0 to 199, exactly those that the 100 links join. Runtime mode is not switched
    // on in this benchmark.
    rows.erase(rows.begin() + 200, rows.end());
    scene.load_objects(rows, "SCREEN_1", "Edición");
    scene.set_smart_connections(connections("OBJ_"));
    orva::HmiView view(&scene);
    view.resize(1280, 720);
    view.show();
    // Lets the shown view settle its geometry before scene points are mapped to it.
    QApplication::processEvents();
    const auto items = scene.hmi_items();
    // Selects indices 0, 2, up to 198. If the list is in load order, these are the source ends, so
    // each link has one moving and one fixed end.
    for (int i = 0; i < 100; ++i) items[static_cast<std::size_t>(2 * i)]->setSelected(true);
    orva::HmiGraphicsObject* grabbed = items[0];
    // (24, 17) is the centre of a 48 by 34 object, so the press lands well inside it.
    const QPoint start = view.mapFromScene(grabbed->mapToScene(QPointF(24, 17)));
    send_mouse(view.viewport(), QEvent::MouseButtonPress, start);
    std::vector<double> ms;
    int step = 0;
    for (auto _ : state) {
        ++step;
        QElapsedTimer timer;
        timer.start();
        // Alternates between offsets (9, 5) and (3, 1) from the press point, so each event brings
        // a new position while the group stays near its start.
        send_mouse(view.viewport(), QEvent::MouseMove, start + QPoint(step % 2 ? 9 : 3, step % 2 ? 5 : 1));
        QApplication::processEvents();  // the queued connection refresh and the repaint
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["selected"] = static_cast<double>(scene.selected_hmi().size());
    // Object 0 is loaded at (0, 0), so another position shows that the drag took hold. It is read
    // before the release, which goes to a different point.
    state.counters["moved"] = grabbed->pos() != QPointF(0, 0) ? 1 : 0;
    send_mouse(view.viewport(), QEvent::MouseButtonRelease, start + QPoint(40, 40));
    state.counters["mean_ms"] = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    state.counters["p95_ms"] = percentile(ms, 0.95);
}
BENCHMARK(BM_DragStep100)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication is constructed, since Qt picks its platform plugin then. A
    // value already set is kept, so the run can use a real display.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return orva::bench::run_benchmarks<QApplication>(argc, argv, {}, [] { orva::install_font_substitutions(); });
}
