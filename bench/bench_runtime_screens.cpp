// Runtime window benchmarks (offscreen, own data root), on a loaded package with two screens
// of 500 objects each and security on with a logged-in user (the login's key derivation
// runs once, before timing):
//   RuntimeChangeScreen/500   change_screen between the two screens (budget 150 ms)
//   RuntimeSessionChange/500  the session handler alone on a shown screen (budget 30 ms)
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <iostream>
#include <utility>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/base/json.h"
#include "designer/fonts.h"
#include "runtime/window/runtime_window.h"
#include "stage5/model/security_model.h"
#include "stage5/security_engine.h"
#include "stage7/runtime_package.h"

namespace {

using orva::Json;

constexpr const char* PASSWORD = "Clave-banco1";

// Lays objects out in rows of 25 and cycles through three kinds. Object 27 is a button in column
// 2, row 1, at x = 10 + 2 * 50 = 110 and y = 10 + 34 = 44. With 500 objects the last row starts at
// y = 656 and ends at 686, inside the 720 high screen. Tags repeat every 100 objects, so five
// objects share each tag.
Json screen(const std::string& name, int objects) {
    Json rows = Json::array();
    for (int i = 0; i < objects; ++i) {
        const char* kind = i % 3 == 0 ? "button" : (i % 3 == 1 ? "numeric_display" : "bit_switch");
        rows.push_back(Json{{"kind", kind},
                            {"x", 10 + (i % 25) * 50},
                            {"y", 10 + (i / 25) * 34},
                            {"width", 46},
                            {"height", 30},
                            {"name", name + "_O" + std::to_string(i)},
                            {"tag", "T" + std::to_string(i % 100)}});
    }
    return Json{{"name", name}, {"width", 1280}, {"height", 720}, {"objects", rows}};
}

// Builds the project that load() packs: two screens of equal size, one enabled administrator and
// the simulated tags that the screens refer to.
Json document(int objects) {
    Json security = orva::default_security_settings();
    security["enabled"] = true;
    security["require_login"] = false;
    // The hash result is the start of the user record; the name, role and enabled fields are added
    // to the same object.
    Json user = orva::hash_password(PASSWORD, nullptr, 100000);
    user["username"] = "bench";
    user["display_name"] = "Bench";
    user["roles"] = Json::array({"ROLE_ADMIN"});
    user["enabled"] = true;
    security["users"] = Json::array({user});
    Json doc = {{"format", "ORVA-RUZI"},
                {"version", 21},
                {"project", {{"name", "Bench Pantallas"}, {"display", {{"width", 1280}, {"height", 720}}}}},
                {"screens", {{"A", screen("A", objects)}, {"B", screen("B", objects)}}},
                {"devices", Json::object()},
                {"tags", Json::object()},
                {"runtime", {{"startup_screen", "A"}, {"auto_start_online", false}, {"state_cache_enabled", false}}},
                {"security", security}};
    // T0 to T99 cover every name that screen() produces with i % 100; the two numbers must change
    // together.
    for (int t = 0; t < 100; ++t) doc["tags"]["T" + std::to_string(t)] = {{"type", "REAL"}, {"driver", "SIM"}};
    return doc;
}

// Takes the vector by value, so sorting leaves the caller's order alone. The index is cut down to
// a whole number: for 20 values and p = 0.95 it is 0.95 * 19 = 18.05, so element 18, the second
// largest. The list must not be empty, because size() - 1 would wrap around.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Members are destroyed in reverse order, so the window goes first, while its data folder still
// exists.
struct Loaded {
    QTemporaryDir root;
    std::unique_ptr<orva::RuntimeWindow> window;
};

std::unique_ptr<Loaded> load(int objects) {
    // The static initializer runs once per process, however often load() is called; the comma
    // expression only supplies a value to store.
    static const bool fonts = (orva::install_font_substitutions(), true);
    (void)fonts;
    auto out = std::make_unique<Loaded>();
    const std::string base = out->root.path().toStdString();
    // The folders are redirected before the package is built and the window is created, so neither
    // works with the user's own data.
    setenv("PROGRAMDATA", base.c_str(), 1);
    setenv("LOCALAPPDATA", (base + "/local").c_str(), 1);
    const std::string path = base + "/bench.orvarun";
    orva::build_runtime_package(document(objects), path);
    out->window = std::make_unique<orva::RuntimeWindow>(std::nullopt, Json::object(), true, std::string("embedded"));
    // The login needs the users that load_project brings in, so it is tried only after a
    // successful load. If either fails the caller gets null and skips the benchmark.
    if (!out->window->load_project(path) || !out->window->security->login("bench", PASSWORD).ok) return nullptr;
    return out;
}

// Stores the figures as counters; print_summary later reads mean_ms back by that name. Needs at
// least one sample, for both the division and the percentile.
void finish(benchmark::State& state, const std::vector<double>& ms, double budget) {
    state.counters["mean_ms"] = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["budget_ms"] = budget;
}

void BM_RuntimeChangeScreen(benchmark::State& state) {
    auto loaded = load(static_cast<int>(state.range(0)));
    if (!loaded) {
        state.SkipWithError("load failed");
        return;
    }
    std::vector<double> ms;
    // The project starts on screen A, so the first change goes to B and each later one goes to the
    // other screen. Asking for the screen already shown would not measure a change.
    int which = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        loaded->window->change_screen(which ? "A" : "B");
        // Objects released with deleteLater are normally destroyed by the event loop, which does
        // not run between iterations. Sending these events here puts the destruction into the
        // timed part and keeps old screens from piling up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        which = 1 - which;
    }
    finish(state, ms, 150.0);
}
// The iteration count becomes part of the reported name, which print_summary looks up in full;
// change both together.
BENCHMARK(BM_RuntimeChangeScreen)->Name("RuntimeChangeScreen")->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RuntimeSessionChange(benchmark::State& state) {
    auto loaded = load(static_cast<int>(state.range(0)));
    if (!loaded) {
        state.SkipWithError("load failed");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Calls the handler directly, with the user and the screen unchanged, so no login or
        // screen change gets into the time.
        loaded->window->_security_session_changed();
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    finish(state, ms, 30.0);
}
BENCHMARK(BM_RuntimeSessionChange)->Name("RuntimeSessionChange")->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(50);

// Mean times against the budgets.
void print_summary(const orva::bench::TimesReporter& r) {
    // These are complete reported names, including argument and iteration count. A name that is
    // not found is passed over without a line.
    for (const auto& [name, budget] : {std::pair<const char*, double>{"RuntimeChangeScreen/500/iterations:20", 150.0},
                                       {"RuntimeSessionChange/500/iterations:50", 30.0}}) {
        const orva::bench::TimesReporter::Times* t = r.find(name);
        if (!t || !t->counters.count("mean_ms")) continue;
        const double mean = t->counters.at("mean_ms");
        std::cout << name << ": mean " << mean << " ms, budget " << budget << " ms ("
                  << (mean <= budget ? "within" : "over") << ")\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A platform chosen by the caller wins. Qt reads the variable when the application object is
    // created, so it is set before run_benchmarks.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    return orva::bench::run_benchmarks<QApplication>(argc, argv, print_summary);
}
