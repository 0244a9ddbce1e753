/*
 * Keeps formula tags in step with the tag table and recomputes them on each timer tick.
 * configure() normalises the project's rows, adds, updates or removes the matching tags, and
 * leaves in order_ a list sorted so that inputs come before the rows that read them.
 * evaluate_all() walks a held copy of that pointer and hands each row to evaluate_row(), which
 * writes the result or the error into the tag table and emits a signal. The marker in a tag's
 * record is what separates this engine's tags from ordinary ones, and tags without it are left
 * alone. The interval is set by configure(), so start() runs it before starting the timer.
 */
#include "stage6/calculated_tag_engine.h"

#include <exception>
#include <unordered_map>

#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage6/model/automation_model.h"

namespace orva {
namespace {

Logger& log() { return named_logger("stage6.calculated"); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it == record.end() ? std::string() : to_text(*it);
}

// The marker has to be present and truthy. configure() removes or overwrites a tag only after this
// test, so a record that loses its marker is treated as an ordinary tag.
bool is_calculated(const Json& record) {
    const auto it = record.find(CalculatedTagEngine::MARKER);
    return it != record.end() && truthy(*it);
}

}  // namespace

CalculatedTagEngine::CalculatedTagEngine(HmiProject& project, TagStore& tags, QObject* parent)
    : QObject(parent), project_(&project), tags_(&tags) {
    // Nothing may be thrown out of a slot into Qt's event loop, so a failed cycle ends in the log
    // and the timer carries on with the next tick.
    connect(&timer_, &QTimer::timeout, this, [this] {
        try {
            evaluate_all();
        } catch (const std::exception& e) {
            log().error(std::string("Ciclo de TAGs calculados: ") + e.what());
        } catch (...) {
            log().error("Ciclo de TAGs calculados: error desconocido");
        }
    });
    configure();
}

void CalculatedTagEngine::configure() {
    if (!project_ || !tags_) return;
    // Both blocks are normalised before the tag table is touched. If either raises, the tags,
    // order_ and the cache stay as they were.
    const Json rows = normalize_calculated_tags(project_->calculated_tags);
    const Json settings = normalize_stage6_settings(project_->stage6_settings);
    TagStore& tags = *tags_;

    std::set<std::string> names;
    for (const Json& row : rows) names.insert(row["name"].get<std::string>());

    // Names are gathered first and removed afterwards, so the table does not change while it is
    // being walked.
    std::vector<std::string> stale;
    tags.for_each_tag([&](const std::string& name, const Json& record) {
        if (is_calculated(record) && !names.count(name)) stale.push_back(name);
    });
    for (const std::string& name : stale) tags.remove(name);

    // The new cache takes over only the texts that current rows use; the rest go when it replaces
    // cache_ below. Two rows with the same text share one parsed tree.
    decltype(cache_) cache;
    Rows configured;
    bool edited = false;
    for (const Json& json : rows) {
        Row row;
        row.name = json["name"].get<std::string>();
        row.expression = json["expression"].get<std::string>();
        row.data_type = json["data_type"].get<std::string>();
        row.enabled = json["enabled"].get<bool>();
        std::string description = text_of(json, "description");
        if (description.empty()) description = DEFAULT_DESCRIPTION;

        // Three cases: a missing tag is created, an ordinary tag of that name blocks the row and
        // is left untouched, and a tag of this engine has its fields brought in line with the row.
        if (Json* record = tags.find(row.name); !record) {
            tags.add(row.name, "", row.data_type, "SIM", 0, description, "", 500, false);
            // Looked up again to set the marker. Without it the next configure() would take this
            // tag for an ordinary one and block its own row.
            if (Json* added = tags.find(row.name)) {
                (*added)[MARKER] = true;
                edited = true;
            }
        } else if (!is_calculated(*record)) {
            row.blocked = true;
        } else {
            (*record)["writable"] = false;
            (*record)["driver"] = "SIM";
            (*record)["type"] = row.data_type;
            (*record)["description"] = description;
            edited = true;
        }

        auto cached = cache.find(row.expression);
        if (cached == cache.end()) {
            auto old = cache_.find(row.expression);
            if (old != cache_.end()) {
                cached = cache.emplace(row.expression, old->second).first;
            } else {
                // A failed parse is cached too, as a null tree with its message, so a bad text is
                // not parsed again while a row still uses it.
                std::pair<std::shared_ptr<const ParsedExpression>, std::string> entry;
                try {
                    entry.first = std::make_shared<const ParsedExpression>(parse_expression(row.expression));
                } catch (const std::exception& e) {
                    entry.second = e.what();
                }
                cached = cache.emplace(row.expression, std::move(entry)).first;
            }
        }
        row.parsed = cached->second.first;
        row.parse_error = cached->second.second;
        configured.push_back(std::move(row));
    }
    // The records were edited in place through pointers from find(), so the snapshot has to be
    // dropped by hand.
    if (edited) tags.invalidate_snapshot();
    cache_ = std::move(cache);
    order_ = build_order(std::move(configured));
    timer_.setInterval(static_cast<int>(safe_int(settings["calculated_poll_ms"], 250)));
}

// Depth-first in configured order: each row after its dependencies (its references that
// name other rows, in reference order); a row met again while being visited is skipped,
// which breaks a cycle.
std::shared_ptr<const CalculatedTagEngine::Rows> CalculatedTagEngine::build_order(Rows rows) const {
    const std::size_t n = rows.size();
    std::unordered_map<std::string, std::size_t> index;
    // emplace keeps the first index when a name occurs twice, so references lead to the first of
    // such rows.
    for (std::size_t i = 0; i < n; ++i) index.emplace(rows[i].name, i);
    std::vector<std::vector<std::size_t>> deps(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!rows[i].parsed) continue;
        for (const std::string& ref : rows[i].parsed->references()) {
            const auto it = index.find(ref);
            // A row that reads its own tag gets the previous value, which is no ordering
            // constraint, so the self-reference is left out.
            if (it != index.end() && it->second != i) deps[i].push_back(it->second);
        }
    }
    enum : char { Unseen, Visiting, Done };
    std::vector<char> state(n, Unseen);
    auto order = std::make_shared<Rows>();
    order->reserve(n);
    std::vector<std::size_t> placed;
    placed.reserve(n);
    // An explicit stack replaces recursion, so a long chain of rows costs heap and not call stack.
    // With A reading B and B reading C, the stack grows A, B, C and the rows are placed C, B, A.
    std::vector<std::pair<std::size_t, std::size_t>> stack;  // (row, next dependency)
    for (std::size_t start = 0; start < n; ++start) {
        if (state[start] != Unseen) continue;
        state[start] = Visiting;
        stack.emplace_back(start, 0);
        while (!stack.empty()) {
            const std::size_t node = stack.back().first;
            const std::size_t k = stack.back().second;
            if (k < deps[node].size()) {
                // Advanced before the emplace_back below, which may move the stack's storage; node
                // and k are copies for the same reason.
                ++stack.back().second;
                const std::size_t dep = deps[node][k];
                if (state[dep] == Unseen) {
                    state[dep] = Visiting;
                    stack.emplace_back(dep, 0);
                }
                continue;
            }
            state[node] = Done;
            placed.push_back(node);
            stack.pop_back();
        }
    }
    // Each index is placed exactly once, so moving the rows out here empties none of them twice.
    for (std::size_t i : placed) order->push_back(std::move(rows[i]));
    return order;
}

void CalculatedTagEngine::start() {
    configure();
    evaluate_all();
    timer_.start();
}

void CalculatedTagEngine::stop() { timer_.stop(); }

void CalculatedTagEngine::evaluate_all() {
    // A listener may run a nested event loop (a modal popup); the timer must not start a
    // second cycle inside this one.
    if (evaluating_) return;
    evaluating_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{evaluating_};
    const std::shared_ptr<const Rows> order = order_;  // configure may replace it meanwhile
    const QPointer<CalculatedTagEngine> self(this);
    for (const Row& row : *order) {
        if (!self || !tags_) return;
        evaluate_row(row);
    }
}

void CalculatedTagEngine::evaluate_row(const Row& row) {
    if (!row.enabled) return;
    if (row.blocked) {
        Q_EMIT calculation_error(qs(row.name), QString::fromUtf8(CONFLICT_MESSAGE));
        return;
    }
    const QPointer<TagStore> store = tags_;
    try {
        // A stored parse error is thrown here so that it takes the same path as a failed
        // evaluation: BAD quality, error text and signal.
        if (!row.parsed) throw ExpressionError(row.parse_error);
        // The first input (in reading order) that is not GOOD lends its quality to the
        // result; the row's own previous value does not count.
        std::string input_quality;
        const Json value = row.parsed->evaluate([&](const std::string& name) -> Json {
            // An input missing from the table reads as 0 and does not affect the quality. Since
            // evaluation skips untaken branches, tags named there do not count either.
            if (!store || !store->contains(name)) return 0;
            if (input_quality.empty() && name != row.name) {
                const std::string quality = store->quality(name);
                if (quality != "GOOD") input_quality = quality;
            }
            return store->get(name, 0);
        });
        if (!store) return;
        const Json* record = store->find(row.name);
        if (!record) return;
        // The type in the tag's record wins over the row's; the row's type serves only when the
        // record has none.
        std::string type = text_of(*record, "type");
        if (type.empty()) type = row.data_type;
        const Json coerced = TagStore::_coerce(value, type);
        store->apply_driver_update(row.name, coerced, input_quality.empty() ? "GOOD" : input_quality, "", "");
        Q_EMIT calculated(qs(row.name), coerced);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        try {
            if (store) {
                // Quality and error are set directly, so the last good value stays in the record;
                // the change has to be announced by hand because no driver update is made.
                if (Json* record = store->find(row.name)) {
                    (*record)["quality"] = "BAD";
                    (*record)["error"] = message;
                    store->notify_changed(row.name);
                }
            }
        } catch (const std::exception& inner) {
            // Logged and not passed on, so that calculation_error below is still emitted for the
            // original error.
            log().error(std::string("TAG calculado ") + row.name + ": " + inner.what());
        }
        Q_EMIT calculation_error(qs(row.name), qs(message));
    }
}

std::pair<std::vector<std::string>, std::vector<std::string>> CalculatedTagEngine::validate_row(
    const Json& row) const {
    const std::string name = trimmed(text_of(row, "name"));
    std::vector<std::string> references = extract_tag_references(text_of(row, "expression"));
    std::vector<std::string> missing;
    // Without a tag table every reference except the row's own name counts as missing.
    for (const std::string& ref : references)
        if (ref != name && !(tags_ && tags_->contains(ref))) missing.push_back(ref);
    return {std::move(references), std::move(missing)};
}

std::vector<std::string> CalculatedTagEngine::evaluation_order() const {
    std::vector<std::string> names;
    for (const Row& row : *order_) names.push_back(row.name);
    return names;
}

}  // namespace orva
