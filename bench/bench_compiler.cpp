// Project compiler on a large project: 5,000 tags, 200 screens, 20,000 objects (a quarter
// with dynamics, half with an action). CompileLarge/passes times compile() alone; its
// counter ratio_10x is that time against the same project at a tenth of the size (10 is
// linear). CompileLarge/project times what the studio's F7 costs: to_dict of the loaded
// project, compile and the report files. CompileFull/passes adds every other block the
// compiler checks (1,000 calculated tags, 2,000 alarms and historised tags, 100 exports, 50
// connectors, 200 users, 200 recipes of 50 items, 500 macros of 20 actions, 200 schedules,
// 48 function keys); CompileChain/50000 compiles 50,000 chained calculated tags and 5,000
// chained macros (the cycle walks at their deepest).
#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <iostream>

#include "bench/bench_support.h"
#include "compiler/project_compiler.h"
#include "core/base/atomic_file.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"

namespace {

using orva::Json;

// Builds a project document from three sizes and nothing random, so equal arguments give equal
// payloads and timings can be compared. Every screen name, screen id, tag and object id comes from
// a running index; the other builders here rely on the names TAG_<n> and "Pantalla <n>" when they
// refer to tags and screens.
Json large_payload(int tags, int screens, int objects_per_screen) {
    Json doc = Json::object();
    doc["format"] = "ORVA-RUZI";
    doc["version"] = 21;
    doc["project"] = {{"name", "Planta Grande"}, {"display", {{"width", 1280}, {"height", 720}}}};
    Json tag_map = Json::object();
    for (int t = 0; t < tags; ++t)
        tag_map["TAG_" + std::to_string(t)] = {{"address", ""}, {"type", "REAL"}, {"driver", "SIM"}, {"device_id", ""},
                                               {"poll_ms", 500}, {"writable", true}, {"value", 0}};
    Json screen_map = Json::object();
    // Counts objects across all screens, not per screen, so object ids stay unique over the whole
    // project. With 5,000 tags and 20,000 objects, n % tags goes round four times and each tag
    // serves four objects.
    int n = 0;
    for (int s = 0; s < screens; ++s) {
        const std::string sid = "SCREEN_" + std::to_string(s);
        Json objects = Json::array();
        for (int o = 0; o < objects_per_screen; ++o, ++n) {
            const std::string tag = "TAG_" + std::to_string(n % tags);
            // The object's index on its screen sets a grid of ten columns. Object 99 lands at x =
            // 9 * 120 = 1080 and y = 9 * 70 = 630, so with its size of 100 x 50 it ends at 1180 x
            // 680, still inside the 1280 x 720 screen. More than 100 objects per screen would run
            // past the lower edge.
            Json obj = {{"object_id", "OBJ_" + std::to_string(n)}, {"screen_id", sid},
                        {"name", "Objeto" + std::to_string(o)},    {"kind", "button"},
                        {"x", (o % 10) * 120},                     {"y", (o / 10) * 70},
                        {"width", 100},                            {"height", 50},
                        {"tag", tag}};
            // The two conditions overlap: object 0 gets both dynamics and an action, object 2 only
            // the action, objects 1 and 3 neither. That gives the quarter and the half without a
            // second counter.
            if (n % 4 == 0)
                obj["bindings"] = {{"dynamics", {{"fill", {{"enabled", true}, {"tag", tag}}},
                                                 {"general", {{"enabled", true}, {"tag", tag}, {"text_format", "{value:.1f} %"}}}}}};
            if (n % 2 == 0) obj["events"] = {{"on_click", Json::array({{{"type", "TOGGLE_BIT"}, {"tag", tag}}})}};
            objects.push_back(std::move(obj));
        }
        screen_map["Pantalla " + std::to_string(s)] = {{"screen_id", sid}, {"screen_type", "normal"}, {"width", 1280},
                                                       {"height", 720}, {"background_mode", "color"},
                                                       {"background", "#10151a"}, {"objects", std::move(objects)}};
    }
    doc["screens"] = std::move(screen_map);
    doc["devices"] = Json::object();
    doc["tags"] = std::move(tag_map);
    return doc;
}

// The large project with every block the later passes check, all of it valid.
Json full_payload() {
    Json doc = large_payload(5000, 200, 100);
    // Wraps any index into the tags that large_payload made, so the loops below can count past
    // 5,000 and still name an existing tag. The 5000 here must match the tag count passed above,
    // or references could point at tags that do not exist.
    const auto tag = [](int i) { return "TAG_" + std::to_string(i % 5000); };
    Json alarms = Json::array(), historian = Json::object();
    for (int i = 0; i < 2000; ++i) {
        alarms.push_back({{"alarm_id", "AL_" + std::to_string(i)}, {"name", "Alarma " + std::to_string(i)},
                          {"tag", tag(i)}, {"condition", "HIGH"}, {"priority", "MEDIUM"}});
        // The historian block is keyed by tag name, so the count of entries holds only while the
        // indices do not wrap: 2,000 rows give 2,000 different keys, while more than 5,000 would
        // overwrite earlier ones.
        historian[tag(i)] = {{"mode", "PERIODIC"}, {"sample_ms", 1000}};
    }
    doc["alarms"] = std::move(alarms);
    doc["historian"] = {{"tags", std::move(historian)}, {"settings", Json::object()}};
    doc["audit_trail"] = {{"enabled", true}, {"logged_tags", Json::array({tag(1), tag(2)})},
                          {"actions", Json::array({"LOGIN", "SET_BIT"})}};
    Json exports = Json::array(), connectors = Json::array();
    for (int i = 0; i < 100; ++i)
        exports.push_back({{"profile_id", "EXP_" + std::to_string(i)}, {"name", "Perfil " + std::to_string(i)},
                           {"source", "CURRENT_TAGS"}, {"tags", Json::array({tag(i), tag(i + 1), tag(i + 2)})}});
    for (int i = 0; i < 50; ++i)
        connectors.push_back({{"connector_id", "CON_" + std::to_string(i)}, {"name", "Web " + std::to_string(i)},
                              {"url", "https://planta.example/api"}, {"tags", Json::array({tag(i)})}});
    doc["exports"] = std::move(exports);
    doc["data_connectors"] = std::move(connectors);
    Json users = Json::array();
    for (int i = 0; i < 200; ++i)
        users.push_back({{"user_id", "USR_" + std::to_string(i)}, {"username", "usuario" + std::to_string(i)},
                         {"roles", Json::array({i == 0 ? "ROLE_ADMIN" : "ROLE_OPERATOR"})},
                         {"password_hash", "aGFzaA=="}, {"password_salt", "c2FsdA=="}});
    doc["security"] = {{"enabled", true}, {"require_login", true}, {"users", std::move(users)}};
    Json recipes = Json::array();
    for (int r = 0; r < 200; ++r) {
        Json items = Json::array();
        // Recipe r takes the 50 tags from r * 50 on. Recipe 99 ends at TAG_4999 and recipe 100
        // wraps to TAG_0, so tags repeat between recipes but not within one.
        for (int k = 0; k < 50; ++k) items.push_back({{"tag", tag(r * 50 + k)}, {"value", k}});
        recipes.push_back({{"recipe_id", "RCP_" + std::to_string(r)}, {"name", "Receta " + std::to_string(r)},
                           {"items", std::move(items)}});
    }
    doc["recipes"] = {{"settings", Json::object()}, {"items", std::move(recipes)}};
    Json calculated = Json::array(), macros = Json::array(), schedules = Json::array(), keys = Json::array();
    // Both operands are plain project tags, TAG_0 to TAG_1006, and not other CALC_ tags. The
    // dependencies are therefore one step deep; long chains are left to chain_payload.
    for (int i = 0; i < 1000; ++i)
        calculated.push_back({{"name", "CALC_" + std::to_string(i)},
                              {"expression", "tag(\"" + tag(i) + "\") * 2 + tag(\"" + tag(i + 7) + "\")"}});
    for (int m = 0; m < 500; ++m) {
        Json actions = Json::array();
        // Nineteen writes plus the screen change below make the twenty actions. The stride of 20
        // keeps the tags within one macro distinct; macro 250 starts at index 5000 and so writes
        // the same tags as macro 0.
        for (int a = 0; a < 19; ++a) actions.push_back({{"type", "WRITE_VALUE"}, {"tag", tag(m * 20 + a)}, {"value", a}});
        actions.push_back({{"type", "CHANGE_SCREEN"}, {"screen", "Pantalla 0"}});
        macros.push_back({{"macro_id", "MAC_" + std::to_string(m)}, {"name", "Macro " + std::to_string(m)},
                          {"condition", "tag(\"" + tag(m) + "\") > 1"}, {"actions", std::move(actions)}});
    }
    // Schedule i runs macro i, so there must be at least as many macros as schedules; here 200 of
    // the 500 macros are used.
    for (int i = 0; i < 200; ++i)
        schedules.push_back({{"schedule_id", "SCH_" + std::to_string(i)}, {"name", "Evento " + std::to_string(i)},
                             {"mode", "DAILY"}, {"time", "06:00"},
                             {"actions", Json::array({{{"type", "RUN_MACRO"}, {"macro_id", "MAC_" + std::to_string(i)}}})}});
    // Each combination of key, context and screen occurs once. Indices 0 to 11 are F1 to F12 as
    // global keys with no screen; from 12 on, i / 12 picks the screen, so 12 is F1 on "Pantalla 1"
    // and 47 is F12 on "Pantalla 3".
    for (int i = 0; i < 48; ++i)
        keys.push_back({{"key", "F" + std::to_string(i % 12 + 1)}, {"context", i < 12 ? "GLOBAL" : "SCREEN"},
                        {"screen", i < 12 ? "" : "Pantalla " + std::to_string(i / 12)},
                        {"press_actions", Json::array({{{"type", "SET_BIT"}, {"tag", tag(i)}}})}});
    doc["stage6"] = {{"calculated_tags", std::move(calculated)}, {"macros", std::move(macros)},
                     {"scheduler_settings", {{"enabled", true}}}, {"schedules", std::move(schedules)},
                     {"function_keys", std::move(keys)}};
    return doc;
}

// 50,000 calculated tags, each reading the next, and 5,000 macros, each calling the next.
Json chain_payload(int tags, int macros) {
    // A minimal base project: its ten tags include TAG_0, which the last macro writes, and the
    // rest is too small to weigh on the chain timing.
    Json doc = large_payload(10, 1, 1);
    Json calculated = Json::array(), macro_rows = Json::array();
    // The last tag has the constant expression "1" instead of a reference, so the chain ends
    // there: C49999 reads nothing, and no cycle or unknown name arises. The macros below end the
    // same way, with a SET_BIT in place of a further call.
    for (int i = 0; i < tags; ++i)
        calculated.push_back({{"name", "C" + std::to_string(i)},
                              {"expression", i + 1 < tags ? "tag(\"C" + std::to_string(i + 1) + "\") + 1" : "1"}});
    for (int i = 0; i < macros; ++i) {
        Json actions = Json::array();
        if (i + 1 < macros) actions.push_back({{"type", "RUN_MACRO"}, {"macro_id", "M" + std::to_string(i + 1)}});
        else actions.push_back({{"type", "SET_BIT"}, {"tag", "TAG_0"}});
        macro_rows.push_back({{"macro_id", "M" + std::to_string(i)}, {"actions", std::move(actions)}});
    }
    doc["stage6"] = {{"calculated_tags", std::move(calculated)}, {"macros", std::move(macro_rows)}};
    return doc;
}

// Times compile() of a payload; the counter `diagnostics` shows the project is clean.
void time_compile(benchmark::State& state, const Json& payload) {
    // The payload and the compiler are built before the loop, so neither counts in the time. One
    // compiler object serves all iterations.
    orva::ProjectCompiler compiler(payload);
    std::size_t found = 0;
    for (auto _ : state) {
        const orva::CompileResult result = compiler.compile();
        // Overwritten on each pass, so the counter reports the last compile. A count other than
        // zero means that the payload no longer matches what the compiler accepts, and the time
        // then includes producing those diagnostics.
        found = result.diagnostics.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["diagnostics"] = static_cast<double>(found);
}

void BM_CompileFull(benchmark::State& state) { time_compile(state, full_payload()); }

void BM_CompileChain(benchmark::State& state) {
    // Only the tag count comes from the registered argument; the macro count is fixed. The
    // argument also becomes part of the reported name, which print_summary looks up as
    // CompileChain/50000.
    time_compile(state, chain_payload(static_cast<int>(state.range(0)), 5000));
}

// Average wall time of one compile() in milliseconds, with construction of the compiler left out.
// It is a plain clock loop because it measures a second project size inside a running benchmark.
// rounds must be above zero, as it is the divisor.
double compile_ms(const Json& payload, int rounds) {
    orva::ProjectCompiler compiler(payload);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(compiler.compile());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_CompilePasses(benchmark::State& state) {
    const Json payload = large_payload(5000, 200, 100);
    orva::ProjectCompiler compiler(payload);
    for (auto _ : state) benchmark::DoNotOptimize(compiler.compile());
    const Json tenth = large_payload(500, 20, 100);
    // Runs after the timed loop, so it does not add to the reported time. Both sizes go through
    // the same helper; the small one gets ten times the rounds so that both measurements last
    // about equally long if the cost is linear. For example, 400 ms against 40 ms gives 10.
    state.counters["ratio_10x"] = compile_ms(payload, 3) / compile_ms(tenth, 30);
}

void BM_CompileProject(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/grande.ruzi";
    // The project goes through a file so that the loop starts from a project loaded the usual way.
    // Writing and loading happen once, outside the timing.
    orva::atomic_write_file(path, orva::pretty_json(large_payload(5000, 200, 100)));
    orva::TagStore tags;
    orva::HmiProject project(&tags);
    project.load(path);
    const std::string out = dir.path().toStdString() + "/build";
    for (auto _ : state) {
        // A new compiler per iteration is intended: from_project is part of the cost being
        // measured. The reports go to the same folder in every iteration.
        orva::ProjectCompiler compiler = orva::ProjectCompiler::from_project(project);
        orva::CompileResult result = compiler.compile();
        benchmark::DoNotOptimize(compiler.write_reports(result, out));
    }
}

// A figure missing from the run, for instance because a filter left its benchmark out, drops its
// line. The names must match those registered in main, including the argument suffix. The limits
// are only printed; nothing here compares the times with them.
void print_summary(const orva::bench::TimesReporter& reporter) {
    if (const auto ms = reporter.real_ms("CompileLarge/passes")) std::cout << "compile passes: " << *ms << " ms (limit 600)\n";
    if (const auto ratio = reporter.first_counter("CompileLarge/passes", "ratio_10x"))
        std::cout << "ratio against a tenth: " << *ratio << "x (limit 15)\n";
    if (const auto ms = reporter.real_ms("CompileLarge/project")) std::cout << "F7 cost: " << *ms << " ms (limit 2000)\n";
    if (const auto ms = reporter.real_ms("CompileFull/passes")) std::cout << "all passes: " << *ms << " ms (limit 1200)\n";
    if (const auto ms = reporter.real_ms("CompileChain/50000"))
        std::cout << "50,000 chained tags, 5,000 chained macros: " << *ms << " ms (limit 1500)\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Registered by hand because the BENCHMARK macro would take the name from the function, and
    // these names contain a slash. All registrations must come before run_benchmarks.
    benchmark::RegisterBenchmark("CompileLarge/passes", BM_CompilePasses)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CompileLarge/project", BM_CompileProject)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CompileFull/passes", BM_CompileFull)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CompileChain", BM_CompileChain)->Arg(50000)->Unit(benchmark::kMillisecond);
    return orva::bench::run_benchmarks<QCoreApplication>(argc, argv, print_summary);
}
