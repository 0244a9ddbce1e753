/*
 * Evaluates alarm definitions against the tag table, moves each alarm between normal, active and
 * returned, and records events, runs actions and saves state rows. The timer checks the whole list
 * and a tag signal just the alarms of that tag; both go through run_pass(), which does nothing
 * until start() has been called. Transitions run actions, and these may change tags and re-enter
 * the engine, so passes hold shared pointers to the definitions and states they use. Events and
 * rows collect in queues that flush() writes after the outermost pass or an acknowledgement, and a
 * failed write leaves the queues in place for the next try.
 */
#include "stage4/alarm_engine.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include "core/action_engine.h"
#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "stage4/model/alarm_model.h"
#include "stage4/sqlite_db.h"
#include "stage4/stage4_storage.h"

namespace orva {

namespace {

Logger& log() { return named_logger("stage4.alarms"); }

// Upper case, with a fast path for ASCII (qualities are ASCII words).
std::string upper_quality(const Json& quality) {
    if (!quality.is_string()) return upper_text(quality);
    const std::string& text = quality.get_ref<const std::string&>();
    std::string out = text;
    for (char& c : out) {
        // One byte outside ASCII abandons the partly converted copy and starts again from the
        // original text with the full conversion.
        if (static_cast<unsigned char>(c) >= 0x80) return to_upper(text);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The types are compared as well, because 1 and 1.0 are equal as JSON numbers. A tag that changes
// from integer to real therefore counts as changed and is stored again.
bool same_value(const Json& a, const Json& b) { return a.type() == b.type() && a == b; }

}  // namespace

// Typed copy of the fields that a pass reads, so that it does not search the JSON record for every
// evaluation. The record stays for texts and action lists. load_definitions() fills both from the
// same normalised row, and they must agree.
struct AlarmEngine::Definition {
    Json record;  // normalised
    std::string id;
    std::string tag;
    Condition condition = Condition::BitOn;
    double threshold = 1.0;
    double deadband = 0.0;
    std::int64_t delay_ms = 0;
    bool ack_required = true;
    bool latching = false;
    bool enabled = true;
    bool store_local_history = true;
    int rank = 9;
};

// One generation of definitions, replaced as a whole by load_definitions(). A position in `list`
// is also the position in `states` and `rows` and the number kept in `index` and `by_tag`, so the
// list must not be reordered or shortened once built.
struct AlarmEngine::DefinitionSet {
    std::vector<Definition> list;
    std::unordered_map<std::string, std::size_t> index;
    std::unordered_map<std::string, std::vector<std::size_t>> by_tag;
    std::vector<StatePtr> states;  // by definition index
    // Each definition's tag row (null when missing), valid for one tag-table layout.
    mutable std::vector<const Json*> rows;
    // Compared with tag_layout_ to detect stale pointers. A new set has no rows yet, so the size
    // test in evaluate_one() forces the first lookup even when both counters are 0.
    mutable std::uint64_t rows_layout = 0;
};

// The content of a state's stored row, to skip writing a row equal to the stored one.
struct AlarmEngine::RowImage {
    bool active, condition_active, returned, acked;
    std::string first_active, last_active, last_return, last_ack, last_normal, last_change;
    std::int64_t occurrence_count;
    Json value;
    std::string quality;
};

// Live state of one alarm, shared by the id map and the definition set. condition_active follows
// the condition at once, while active waits for the delay. returned means that the condition has
// ended but the alarm has not yet gone back to normal.
struct AlarmEngine::State {
    std::string alarm_id;
    bool active = false;
    bool condition_active = false;
    bool returned = false;
    bool acked = true;
    std::string first_active, last_active, last_return, last_ack, last_normal, last_change;
    std::int64_t occurrence_count = 0;
    Json value = 0;
    std::string quality = "BAD";
    std::optional<RowImage> written;  // what the database holds (or is queued to hold)

    RowImage image() const {
        return RowImage{active,      condition_active, returned,    acked,    first_active,
                        last_active, last_return,      last_ack,    last_normal, last_change,
                        occurrence_count, value,       quality};
    }
    // Equal but for the value and the quality.
    bool matches_flags(const RowImage& row) const {
        // Kept apart from matches() so that queue_state() can tell a transition, which is saved
        // soon, from a mere value change, which may wait for the timer.
        return row.active == active && row.condition_active == condition_active && row.returned == returned &&
               row.acked == acked && row.occurrence_count == occurrence_count && row.last_change == last_change &&
               row.first_active == first_active && row.last_active == last_active &&
               row.last_return == last_return && row.last_ack == last_ack && row.last_normal == last_normal;
    }
    bool matches(const RowImage& row) const {
        return matches_flags(row) && row.quality == quality && same_value(row.value, value);
    }
};

// ---- construction -------------------------------------------------------------------------

AlarmEngine::AlarmEngine(TagStore& tags, Stage4Storage* storage, QObject* parent, ActionEngine* action_engine)
    : QObject(parent), tags_(&tags), storage_(storage), action_engine_(action_engine),
      defs_(std::make_shared<DefinitionSet>()) {
    timer_.setInterval(TIMER_MS);
    connect(&timer_, &QTimer::timeout, this, &AlarmEngine::evaluate_all);
    connect(&tags, &TagStore::changed, this, [this](const QString& name, const Json&) { on_tag_signal(name); });
    connect(&tags, &TagStore::meta_changed, this, [this](const QString& name) { on_tag_signal(name); });
    // Cached row pointers may dangle once the table's structure changes. Raising the counter makes
    // the next evaluation look the rows up again.
    connect(&tags, &TagStore::structure_changed, this, [this] { ++tag_layout_; });
}

AlarmEngine::~AlarmEngine() {
    timer_.stop();
    // Last chance to save what signal passes left queued. With false, a storage error is logged
    // and not thrown out of the destructor.
    flush(false);
}

// ---- definitions --------------------------------------------------------------------------

void AlarmEngine::load_definitions(const Json& rows) {
    // Built aside and swapped in at the end, so a pass that is running keeps working on the old
    // set.
    auto set = std::make_shared<DefinitionSet>();
    if (rows.is_array()) {
        for (const Json& row : rows) {
            Definition def;
            def.record = normalize_alarm(row.is_object() ? row : Json(nullptr));
            std::string id = def.record["alarm_id"].get<std::string>();
            while (set->index.count(id)) id = new_alarm_id();
            def.record["alarm_id"] = id;
            def.id = id;
            def.tag = def.record["tag"].get<std::string>();
            const std::string condition = def.record["condition"].get<std::string>();
            // HIGH and HIGH_HIGH share one comparison, as do LOW and LOW_LOW; they differ through
            // their own thresholds and priorities. A condition not listed here is treated as a set
            // bit.
            if (condition == "BIT_OFF") def.condition = Condition::BitOff;
            else if (condition == "HIGH" || condition == "HIGH_HIGH") def.condition = Condition::High;
            else if (condition == "LOW" || condition == "LOW_LOW") def.condition = Condition::Low;
            else if (condition == "EQUAL") def.condition = Condition::Equal;
            else if (condition == "NOT_EQUAL") def.condition = Condition::NotEqual;
            else if (condition == "QUALITY_BAD") def.condition = Condition::QualityBad;
            else def.condition = Condition::BitOn;
            def.threshold = def.record["threshold"].get<double>();
            def.deadband = def.record["deadband"].get<double>();
            def.delay_ms = def.record["delay_ms"].get<std::int64_t>();
            def.ack_required = def.record["ack_required"].get<bool>();
            def.latching = def.record["latching"].get<bool>();
            def.enabled = def.record["enabled"].get<bool>();
            def.store_local_history = def.record["store_local_history"].get<bool>();
            def.rank = alarm_priority_rank(def.record["priority"].get<std::string>());
            // The list size before the push is the position this definition is about to take. Both
            // indexes are filled before the move, which leaves `def` without its contents.
            set->index.emplace(id, set->list.size());
            set->by_tag[def.tag].push_back(set->list.size());
            set->list.push_back(std::move(def));
        }
    }

    std::map<std::string, Json> stored;
    if (storage_ && !set->list.empty()) stored = storage_->alarm_states();

    std::unordered_map<std::string, StatePtr> states;
    for (const Definition& def : set->list) {
        auto found = stored.find(def.id);
        auto previous = states_.find(def.id);
        // Order of preference: the row in the database, then the state in memory from the previous
        // set, then a blank state.
        if (found != stored.end()) states.emplace(def.id, fresh_state(def, &found->second, nullptr));
        else if (previous != states_.end()) states.emplace(def.id, fresh_state(def, nullptr, previous->second.get()));
        else states.emplace(def.id, fresh_state(def, nullptr, nullptr));
    }
    set->states.reserve(set->list.size());
    // Holds the same state objects as the map, reachable by position, so that a pass needs no
    // lookup by id.
    for (const Definition& def : set->list) set->states.push_back(states.at(def.id));
    // delay_starts_ is left as it is, so an alarm that keeps its id goes on counting a delay
    // already under way.
    defs_ = std::move(set);
    states_ = std::move(states);
    ++revision_;
    Q_EMIT changed();
}

// Builds the state of one alarm from a stored row, from the previous state or from nothing. In all
// three cases value and quality come from the tag table when the tag exists; the remembered value
// is a fallback.
AlarmEngine::StatePtr AlarmEngine::fresh_state(const Definition& def, const Json* stored, const State* previous) const {
    auto state = std::make_shared<State>();
    state->alarm_id = def.id;
    Json last_value = 0;
    if (stored) {
        auto flag = [&](const char* key) { return stored->contains(key) && truthy((*stored)[key]); };
        auto text = [&](const char* key) {
            return stored->contains(key) && !(*stored)[key].is_null() ? to_text((*stored)[key]) : std::string();
        };
        state->active = flag("active");
        state->condition_active = flag("condition_active");
        state->returned = flag("returned");
        // A row without this field is taken as acknowledged exactly when the definition asks for
        // no acknowledgement.
        state->acked = stored->contains("acked") && !(*stored)["acked"].is_null() ? truthy((*stored)["acked"])
                                                                                   : !def.ack_required;
        state->first_active = text("first_active");
        state->last_active = text("last_active");
        state->last_return = text("last_return");
        state->last_ack = text("last_ack");
        state->last_normal = text("last_normal");
        state->last_change = text("last_change");
        // A missing or negative count becomes 0: a stored -3 is raised to 0 by the max.
        state->occurrence_count =
            std::max<std::int64_t>(0, stored->contains("occurrence_count") ? safe_int((*stored)["occurrence_count"], 0) : 0);
        if (stored->contains("last_value") && !(*stored)["last_value"].is_null()) last_value = (*stored)["last_value"];
        // `written` must describe the row as it stands in the database, so value and quality are
        // taken from it and not from the live tag. If the tag has moved on, queue_state() then
        // sees the difference and saves it.
        RowImage row = state->image();
        row.value = last_value;
        row.quality = text("last_quality");
        state->written = std::move(row);
    } else if (previous) {
        state->active = previous->active;
        state->condition_active = previous->condition_active;
        state->returned = previous->returned;
        state->acked = previous->acked;
        state->first_active = previous->first_active;
        state->last_active = previous->last_active;
        state->last_return = previous->last_return;
        state->last_ack = previous->last_ack;
        state->last_normal = previous->last_normal;
        state->last_change = previous->last_change;
        state->occurrence_count = previous->occurrence_count;
        // Carried over so that a reload does not rewrite rows that have not changed.
        state->written = previous->written;
        last_value = previous->value;
    } else {
        state->acked = !def.ack_required;
    }
    const Json* row = tags_ ? tags_->find(def.tag) : nullptr;
    if (row) {
        state->value = row->contains("value") ? (*row)["value"] : Json(0);
        state->quality = upper_quality(row->contains("quality") ? (*row)["quality"] : Json(""));
    } else {
        state->value = last_value;
        // A tag missing from the table reads as BAD, so a QUALITY_BAD alarm on it is true while
        // the other conditions are false.
        state->quality = "BAD";
    }
    return state;
}

Json AlarmEngine::definitions() const {
    Json out = Json::array();
    for (const Definition& def : defs_->list) out.push_back(def.record);
    return out;
}

Json AlarmEngine::by_id() {
    Json out = Json::object();
    for (const Definition& def : defs_->list) out[def.id] = def.record;
    return out;
}

Json AlarmEngine::state(const std::string& alarm_id) const {
    auto found = states_.find(alarm_id);
    return found == states_.end() ? Json(nullptr) : state_record(*found->second);
}

Json AlarmEngine::state_record(const State& state) const {
    // Shared by state(), the storage queue and the current list. The live reading is called
    // "value" and "quality" here, whereas stored rows are read back under "last_value" and
    // "last_quality".
    return Json{{"alarm_id", state.alarm_id},
                {"active", state.active},
                {"condition_active", state.condition_active},
                {"returned", state.returned},
                {"acked", state.acked},
                {"first_active", state.first_active},
                {"last_active", state.last_active},
                {"last_return", state.last_return},
                {"last_ack", state.last_ack},
                {"last_normal", state.last_normal},
                {"last_change", state.last_change},
                {"occurrence_count", state.occurrence_count},
                {"value", state.value},
                {"quality", state.quality}};
}

const char* AlarmEngine::state_name(const State& state) {
    // Tested first, so an alarm still waiting for its delay is also named ACTIVE. The current list
    // leaves such alarms out through its own test of `active`.
    if (state.condition_active) return state.acked ? "ACTIVE_ACK" : "ACTIVE_UNACK";
    if (state.active && state.returned) return state.acked ? "RETURNED_ACK" : "RETURNED_UNACK";
    return "NORMAL";
}

// ---- lifecycle ----------------------------------------------------------------------------

void AlarmEngine::start() {
    if (running_) return;
    // Must be set before the first pass, since run_pass() returns at once while this is false.
    running_ = true;
    timer_.start();
    evaluate_all();
}

void AlarmEngine::stop() {
    timer_.stop();
    // A deferred pass still waiting in the event loop finds this false and does nothing.
    running_ = false;
    flush(false);
}

// ---- passes -------------------------------------------------------------------------------

void AlarmEngine::evaluate_all() { run_pass(nullptr); }

void AlarmEngine::on_tag_signal(const QString& name) {
    // Signals that arrive before start() or after stop() are ignored; the full pass in start()
    // catches up on changes missed in between.
    if (!running_) return;
    try {
        const std::shared_ptr<const DefinitionSet> defs = defs_;
        auto found = defs->by_tag.find(u8(name));
        if (found == defs->by_tag.end()) return;
        run_pass(&found->second);  // `defs` keeps the list alive
    } catch (...) {
        log().error("Error inesperado en la evaluación de alarmas.");
    }
}

void AlarmEngine::defer_pass() {
    if (!reentry_logged_) {
        log().warning("Pasadas de alarmas anidadas más de " + std::to_string(MAX_PASS_DEPTH) +
                      " niveles; el resto se evalúa en una pasada diferida.");
        reentry_logged_ = true;
    }
    // Many nested requests share one timer, because the deferred pass covers the whole list
    // anyway.
    if (deferred_) return;
    deferred_ = true;
    QTimer::singleShot(0, this, [this] {
        // Reset before the pass, so that the pass can ask for another deferral if it nests too
        // deep again.
        deferred_ = false;
        run_pass(nullptr);
        // The warning is armed again after a pass that deferred nothing, so a continuing loop of
        // actions logs it once and not on each round.
        if (!deferred_) reentry_logged_ = false;
    });
}

void AlarmEngine::run_pass(const std::vector<std::size_t>* subset) {
    if (!running_ || !tags_) return;
    // Actions that write tags can trigger further passes without end. Past this depth the work
    // moves to the event loop, which lets the stack unwind.
    if (depth_ >= MAX_PASS_DEPTH) {
        defer_pass();
        return;
    }
    // Lowers the depth even when an evaluation throws. Without that, the count would not return to
    // 0 and later passes would no longer flush.
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    };
    // Collects transitions over the whole pass, so that changed() is emitted once at the end and
    // not per alarm.
    bool noted = false;
    try {
        // Ends with the try block, so the depth test further down already sees the outer level: 0
        // there means that no other pass is still running.
        Depth guard(depth_);
        // The pass keeps its own snapshot: a re-entered load_definitions cannot pull the
        // definitions from under it.
        const std::shared_ptr<const DefinitionSet> defs = defs_;
        // One reading serves the whole pass. It is monotonic, so setting the wall clock neither
        // shortens nor stretches an alarm delay.
        const auto now = clock().monotonic();
        const std::size_t count = subset ? subset->size() : defs->list.size();
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t index = subset ? (*subset)[i] : i;
            if (index < defs->list.size()) evaluate_one(*defs, index, now, noted);
        }
    } catch (const std::exception& error) {
        log().error(std::string("Error inesperado en la evaluación de alarmas: ") + error.what());
    } catch (...) {
        log().error("Error inesperado en la evaluación de alarmas.");
    }
    // A signal pass that changed only values and qualities writes nothing: those rows ride
    // with the next timer pass (a commit per driver update would dominate the pass).
    if (depth_ == 0 && (!subset || flags_queued_ || !queued_events_.empty())) flush(false);
    if (noted) Q_EMIT changed();
}

bool AlarmEngine::condition_true(const Definition& def, const State& state, const Json& value,
                                 const std::string& quality) const {
    // Any quality other than GOOD raises this alarm, STALE included, although the line below still
    // lets STALE values be evaluated for the other conditions.
    if (def.condition == Condition::QualityBad) return quality != "GOOD";
    // A value of any other quality makes the condition false, so an active alarm whose tag goes
    // BAD is treated as returned.
    if (quality != "GOOD" && quality != "STALE") return false;
    switch (def.condition) {
    case Condition::BitOn:
        return truthy(value);
    case Condition::BitOff:
        return !truthy(value);
    default:
        break;
    }
    double number = 0.0;
    // A value that does not read as a number counts as 0. A LOW alarm with threshold 5 is
    // therefore true for such a value.
    if (!reads_as_real(value, &number)) number = 0.0;
    switch (def.condition) {
    case Condition::High:
        // The deadband keeps a value near the limit from switching the alarm to and fro. With
        // threshold 80 and deadband 2 the condition starts above 80 and holds while above 78, so
        // 79 keeps it but does not start it.
        return state.condition_active ? number > def.threshold - def.deadband : number > def.threshold;
    case Condition::Low:
        // The mirror image: with threshold 10 and deadband 2 the condition starts below 10 and
        // ends at 12.
        return state.condition_active ? number < def.threshold + def.deadband : number < def.threshold;
    case Condition::Equal:
        // Here the deadband is a tolerance and not a hysteresis. With threshold 50 and deadband
        // 0.5, values from 49.5 to 50.5 count as equal, both ends included, and NOT_EQUAL is the
        // exact opposite.
        return std::fabs(number - def.threshold) <= def.deadband;
    case Condition::NotEqual:
        return std::fabs(number - def.threshold) > def.deadband;
    default:
        return false;
    }
}

void AlarmEngine::evaluate_one(const DefinitionSet& set, std::size_t index, std::chrono::steady_clock::time_point now,
                               bool& noted) {
    const Definition& def = set.list[index];
    const StatePtr held = set.states[index];  // kept alive while actions re-enter
    State& state = *held;
    // A disabled alarm, or one without a tag, is brought back to normal here, whatever its value,
    // and its running delay is dropped.
    if (!def.enabled || def.tag.empty()) {
        if (!delay_starts_.empty()) delay_starts_.erase(def.id);
        if (state.active || state.returned || state.condition_active) {
            // Comes before clear(), because the NORMAL event takes its state name from these flags
            // and would otherwise report ACTIVE.
            state.condition_active = false;
            if (state.active || state.returned) clear(def, state, "");
            state.acked = !def.ack_required;
            noted = true;
            ++revision_;
        }
        queue_state(state);
        return;
    }

    static const Json zero = 0;
    // The rows are looked up by name once per table layout, for the whole set, and then reached by
    // position. This keeps frequent passes free of name searches.
    if (set.rows_layout != tag_layout_ || set.rows.size() != set.list.size()) {
        set.rows.assign(set.list.size(), nullptr);
        for (std::size_t i = 0; i < set.list.size(); ++i) set.rows[i] = tags_->find(set.list[i].tag);
        set.rows_layout = tag_layout_;
    }
    const Json* row = set.rows[index];
    // Points into the tag table to avoid a copy. It must not be used after a transition, because
    // actions may change the table, so the value is copied into the state first.
    const Json* value = &zero;
    std::string quality = "BAD";
    if (row) {
        auto found = row->find("value");
        value = found != row->end() ? &*found : &zero;
        auto q = row->find("quality");
        // A row without a quality gives an empty text, which is not GOOD, whereas a missing row
        // keeps BAD.
        quality = q != row->end() ? upper_quality(*q) : std::string();
    }
    // Worked out before condition_active is updated, because the deadband depends on whether the
    // condition held in the previous evaluation.
    const bool condition = condition_true(def, state, *value, quality);
    if (!same_value(state.value, *value)) {
        state.value = *value;
        ++revision_;
    }
    if (state.quality != quality) {
        state.quality = std::move(quality);
        ++revision_;
    }

    if (condition) {
        if (!state.condition_active) {
            state.condition_active = true;
            ++revision_;
        }
        auto start = delay_starts_.find(def.id);
        // The delay runs from the first evaluation that finds the condition true. With a delay of
        // 500 ms and a start at 1000, a pass at 1400 counts 400 and waits, and one at 1500 counts
        // 500 and activates. A delay of 0 activates in the same pass.
        if (start == delay_starts_.end()) start = delay_starts_.emplace(def.id, now).first;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start->second).count();
        if (elapsed >= def.delay_ms && !state.active) {
            activate(def, state);
            noted = true;
        }
    } else {
        // One false evaluation discards the start time, so an interrupted condition has to last
        // the full delay again. The empty test saves a lookup when no alarm is being timed.
        if (!delay_starts_.empty()) delay_starts_.erase(def.id);
        if (state.condition_active) {
            state.condition_active = false;
            ++revision_;
        }
        if (state.active) {
            // Recorded once per return: later passes over an alarm that waits for its
            // acknowledgement find the flag set and add no further event.
            if (!state.returned) {
                let_return(def, state);
                noted = true;
            }
            const bool acked = state.acked || !def.ack_required;
            // `active` is read again because the return actions may have re-entered and cleared
            // the alarm. One that still needs an acknowledgement stays listed as returned until
            // ack() clears it.
            if (state.active && acked && (!def.latching || state.acked)) {
                clear(def, state, "");
                noted = true;
            }
        }
    }
    // Called on every evaluation, since the reading may have changed without a transition. It
    // returns early when the row equals the last one queued.
    queue_state(state);
}

// ---- transitions --------------------------------------------------------------------------

void AlarmEngine::activate(const Definition& def, State& state) {
    // The fields are set first because the event copies them, and the actions come last because
    // they may re-enter and change this same state.
    const std::string now = utc_now_iso();
    state.active = true;
    state.returned = false;
    state.acked = !def.ack_required;
    // Keeps the time of the very first occurrence; later ones move last_active alone.
    if (state.first_active.empty()) state.first_active = now;
    state.last_active = now;
    state.last_change = now;
    state.occurrence_count += 1;
    record_event(def, state, "ACTIVE", "");
    run_actions(def.record["actions_active"]);
}

void AlarmEngine::let_return(const Definition& def, State& state) {
    const std::string now = utc_now_iso();
    // `active` stays true, so the alarm remains in the current list until clear() ends it.
    state.returned = true;
    state.last_return = now;
    state.last_change = now;
    record_event(def, state, "RETURN", "");
    run_actions(def.record["actions_inactive"]);
}

void AlarmEngine::clear(const Definition& def, State& state, const std::string& user) {
    // Makes a second call harmless: if nested actions have already cleared the alarm, no second
    // NORMAL event is recorded.
    if (!state.active && !state.returned) return;
    const std::string now = utc_now_iso();
    state.active = false;
    state.returned = false;
    state.last_normal = now;
    state.last_change = now;
    record_event(def, state, "NORMAL", user);
    run_actions(def.record["actions_normal"]);
}

void AlarmEngine::record_event(const Definition& def, State& state, const char* type, const std::string& user) {
    ++revision_;  // every transition and acknowledgement passes here
    const auto at = clock().now();
    const Json& record = def.record;
    // An alarm without a message is reported under its name, so that the event does not carry an
    // empty text.
    const std::string& message = record["message"].get_ref<const std::string&>();
    Json event = {{"alarm_id", def.id},
                  {"event_type", type},
                  {"ts_epoch", epoch_seconds(at)},
                  {"ts_iso", iso_utc(at)},
                  {"name", record["name"]},
                  {"tag", def.tag},
                  {"priority", record["priority"]},
                  {"info", record["info"]},
                  {"area", record["area"]},
                  {"group", record["group"]},
                  {"message", message.empty() ? record["name"] : record["message"]},
                  {"state", state_name(state)},
                  {"value", state.value},
                  {"quality", state.quality},
                  {"user_name", user},
                  {"occurrence_count", state.occurrence_count}};
    if (storage_ && def.store_local_history) {
        // Bounds memory while the database cannot be written. The oldest event gives way to the
        // newest, and the number lost is logged once saving works again.
        if (queued_events_.size() >= MAX_QUEUED_EVENTS) {
            queued_events_.pop_front();
            ++dropped_events_;
        }
        queued_events_.push_back(event);
    }
    // The state row right after the transition goes with its event.
    if (storage_) {
        // Forgetting the last image makes queue_state() queue the row even if it looks unchanged,
        // and sets flags_queued_, so a signal pass saves it too.
        state.written.reset();
        queue_state(state);
    }
    // Emitted for every event, including those of alarms that keep no local history.
    Q_EMIT event_added(event);
}

void AlarmEngine::run_actions(const Json& actions) {
    // The list runs inside the current pass or acknowledgement. Callers must expect tags, states
    // and definitions to have changed when it returns.
    if (!action_engine_ || !actions.is_array() || actions.empty()) return;
    try {
        action_engine_->execute_list(actions, true);
    } catch (...) {
        // An action error ends its list and is not reported.
    }
}

// ---- storage queue ------------------------------------------------------------------------

void AlarmEngine::queue_state(State& state) {
    if (!storage_) return;
    if (state.written && state.matches(*state.written)) return;
    // A state without an image is new or has just been through a transition, so it counts as a
    // flag change and does not wait for the timer.
    if (!state.written || !state.matches_flags(*state.written)) flags_queued_ = true;
    auto found = queued_states_.find(state.alarm_id);
    // One row per alarm: a later change replaces the queued record and keeps its place in the
    // order. Three changes between two flushes are saved as one row.
    if (found == queued_states_.end()) {
        queued_order_.push_back(state.alarm_id);
        queued_states_.emplace(state.alarm_id, state_record(state));
    } else {
        found->second = state_record(state);
    }
    // Set when the row is queued, not when it is saved. This holds because a failed flush keeps
    // the queue, so the row is still due to be written.
    state.written = state.image();
}

bool AlarmEngine::flush(bool raise) {
    if (queued_events_.empty() && queued_states_.empty()) return true;
    // With no storage nothing can be saved, so the queues are emptied and the call counts as a
    // success.
    if (!storage_) {
        queued_events_.clear();
        queued_states_.clear();
        queued_order_.clear();
        return true;
    }
    std::vector<Json> states;
    states.reserve(queued_order_.size());
    // queue_state() adds an id to both containers together, so the lookup must find it; an order
    // entry without a record would throw.
    for (const std::string& id : queued_order_) states.push_back(queued_states_.at(id));
    try {
        if (write_failing_) {
            // A retry: fail at once on a lock held elsewhere, then restore the wait.
            SqliteDb& db = storage_->db();
            // Held from the timeout change to its restoration, so that other code taking this
            // mutex does not run with a timeout of 0. The mutex is recursive, so the same thread
            // can lock it again while storing.
            std::lock_guard<std::recursive_mutex> lock(db.mutex());
            const int wait = db.busy_timeout();
            // Declared after the lock and therefore destroyed before it is released. The
            // destructor swallows errors because it may run while the storage exception is
            // unwinding, where a second one would end the program.
            struct Restore {
                SqliteDb& db;
                int wait;
                ~Restore() {
                    try {
                        db.set_busy_timeout(wait);
                    } catch (...) {
                        // A closed connection has nothing to restore.
                    }
                }
            } restore{db, wait};
            if (db.is_open()) db.set_busy_timeout(0);
            storage_->store_alarm_queue(queued_events_, states);
        } else {
            storage_->store_alarm_queue(queued_events_, states);
        }
    } catch (const std::exception& error) {
        // Logged for the first failure of a series alone. The flag also selects the retry branch
        // above, which does not make each pass wait for the lock.
        if (!write_failing_) {
            log().error(std::string("No se pudieron guardar las alarmas; se reintenta en la próxima pasada: ") +
                        error.what());
            write_failing_ = true;
        }
        // ack() asks for the exception so that its caller learns that the change is not saved; the
        // passes just try again.
        if (raise) throw;
        return false;
    } catch (...) {
        if (!write_failing_) log().error("No se pudieron guardar las alarmas; se reintenta en la próxima pasada.");
        write_failing_ = true;
        if (raise) throw;
        return false;
    }
    if (write_failing_) {
        log().info("Alarmas guardadas de nuevo" +
                   (dropped_events_ ? "; eventos perdidos: " + std::to_string(dropped_events_) : std::string()) + ".");
        write_failing_ = false;
    }
    // Emptied after a successful write and not before, since the queues are the sole copy of
    // events not yet stored.
    queued_events_.clear();
    queued_states_.clear();
    queued_order_.clear();
    flags_queued_ = false;
    return true;
}

// ---- current list and acknowledgement -----------------------------------------------------

std::vector<Json> AlarmEngine::query_current(const CurrentAlarmQuery& query) {
    const std::shared_ptr<const DefinitionSet> defs = defs_;
    const std::string group = trimmed(query.group);
    std::set<std::string> priorities, states;
    // Priorities and states in the query may be in any case. An empty set means no filter, not an
    // empty result.
    for (const std::string& p : query.priorities) priorities.insert(to_upper(p));
    for (const std::string& s : query.states) states.insert(to_upper(s));
    const std::string text = to_lower(trimmed(query.text));

    struct Item {
        int rank;
        std::string last_active;
        std::size_t order;
        Json record;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < defs->list.size(); ++i) {
        const Definition& def = defs->list[i];
        auto found = states_.find(def.id);
        // Returned alarms that still await acknowledgement are active too and are listed; those
        // waiting for their delay are not.
        if (found == states_.end() || !found->second->active) continue;
        const State& state = *found->second;
        const Json& record = def.record;
        if (!group.empty() && record["group"].get_ref<const std::string&>() != group) continue;
        if (!priorities.empty() && !priorities.count(record["priority"].get<std::string>())) continue;
        const std::string name = state_name(state);
        if (!states.empty() && !states.count(name)) continue;
        if (query.acked && *query.acked != state.acked) continue;
        if (!text.empty()) {
            // The fields are joined with blanks and searched as one text, so a match may span two
            // of them: name "Pump" and message "High" are found by "pump high".
            const std::string haystack =
                to_lower(record["name"].get<std::string>() + " " + record["message"].get<std::string>() + " " +
                         def.tag + " " + record["group"].get<std::string>() + " " + record["info"].get<std::string>());
            if (haystack.find(text) == std::string::npos) continue;
        }
        Json item = record;
        const Json fields = state_record(state);
        // Laid over the definition's record, so on a shared key the live state wins.
        for (auto& [key, value] : fields.items()) item[key] = value;
        item["state"] = name;
        item["state_color"] = alarm_state_color(record, fields);
        item["last_occurrence"] = state.last_active;
        items.push_back(Item{def.rank, state.last_active, i, std::move(item)});
    }
    // Lower rank first, then the earlier activation, since ISO times in UTC sort as text. Alarms
    // equal in both keep the order of their definitions.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.last_active < b.last_active;
    });
    std::size_t keep = items.size();
    // Applied after sorting, so the most important alarms remain. A limit of -5 is raised to 0 and
    // gives an empty list; no limit gives all.
    if (query.limit) keep = std::min<std::size_t>(keep, static_cast<std::size_t>(std::max(0, *query.limit)));
    std::vector<Json> out;
    out.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) out.push_back(std::move(items[i].record));
    return out;
}

int AlarmEngine::active_count() {
    int count = 0;
    for (const Definition& def : defs_->list) {
        auto found = states_.find(def.id);
        if (found != states_.end() && found->second->active) ++count;
    }
    return count;
}

// Returns true when the alarm is acknowledged afterwards, including one that already was, and
// false when permission is refused or the alarm is unknown or not active. It may throw if saving
// fails.
bool AlarmEngine::ack(const std::string& alarm_id, const std::string& user_name) {
    if (tags_) {
        if (SecuritySource* security = tags_->security_source()) {
            // Disabled security grants the permission, while an engine that throws leads to a
            // refusal.
            if (!fail_closed([&] { return !security->is_enabled() || security->can("ALARM_ACK"); })) {
                try {
                    security->deny("ALARM_ACK", "Alarma " + alarm_id);
                } catch (...) {
                    // The refusal stands whether or not it could be reported.
                }
                return false;
            }
        }
    }
    const std::shared_ptr<const DefinitionSet> defs = defs_;
    auto index = defs->index.find(alarm_id);
    auto found = states_.find(alarm_id);
    if (index == defs->index.end() || found == states_.end() || !found->second->active) return false;
    // The actions may reload the definitions. This pointer and the snapshot of the set keep the
    // state and the definition valid to the end of the call.
    const StatePtr held = found->second;
    State& state = *held;
    if (state.acked) return true;
    const Definition& def = defs->list[index->second];
    const std::string now = utc_now_iso();
    state.acked = true;
    state.last_ack = now;
    state.last_change = now;
    record_event(def, state, "ACK", user_name);
    run_actions(def.record["actions_ack"]);
    // If the condition has already ended, the acknowledgement was the last thing missing, so the
    // alarm goes to normal under the same user. Otherwise it stays active and acknowledged, and
    // evaluate_one() clears it when the condition ends.
    if (state.returned) clear(def, state, user_name);
    queue_state(state);
    try {
        // When an action acknowledges from inside a pass, the write is left to the outermost pass.
        // Otherwise it happens now, so that the caller hears of a failure.
        if (depth_ == 0) flush(true);
    } catch (...) {
        // The state has changed in memory and its row stays queued, so listeners are told before
        // the error goes on to the caller.
        Q_EMIT changed();
        throw;
    }
    Q_EMIT changed();
    return true;
}

bool AlarmEngine::ack_all(const std::string& user_name) {
    bool any = false;
    // Goes through the alarms listed at the start. One that an earlier acknowledgement's actions
    // have cleared is no longer active, so ack() returns false for it.
    for (const Json& item : snapshot()) {
        if (truthy(item.value("acked", Json(false)))) continue;
        if (ack(item["alarm_id"].get<std::string>(), user_name)) any = true;
    }
    return any;
}

}  // namespace orva
