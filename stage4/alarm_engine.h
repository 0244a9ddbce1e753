// The alarm engine: evaluates the normalised alarm definitions against the tag table
// (deadband while active, on-delay on the monotonic clock), keeps one state per alarm
// (ACTIVE_UNACK, ACTIVE_ACK, RETURNED_UNACK, RETURNED_ACK, NORMAL), turns transitions into
// events, runs the alarms' action lists in system mode, acknowledges, and serves the
// current list as the tag table's alarm source.
//
// Passes: the 100 ms timer evaluates every definition; a tag's `changed`/`meta_changed`
// evaluates only the definitions on that tag. An action that writes a tag re-enters a pass;
// nesting stops at MAX_PASS_DEPTH and the rest is folded into one queued full pass.
// Storage: each outermost pass (and each acknowledgement) writes its events and only the
// state rows that changed in one transaction; a signal pass that changed only values and
// qualities leaves those rows to the next timer pass. A failed write keeps the rows queued for the
// next pass (events bounded by MAX_QUEUED_EVENTS, drops counted) and is logged once per
// burst of failures; evaluation goes on. While writes fail, the retries do not wait for a
// lock held elsewhere (the first attempt waited the connection's full busy time), so a
// stuck writer in another process does not freeze the main thread pass after pass.
#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"

namespace orva {

class ActionEngine;
class Stage4Storage;
class TagStore;

// Filters of the current list; empty / absent values filter nothing.
struct CurrentAlarmQuery {
    std::string group;
    std::vector<std::string> priorities;
    std::vector<std::string> states;
    std::optional<bool> acked;
    std::string text;
    std::optional<int> limit;  // negative counts as 0
};

class AlarmEngine : public QObject, public AlarmEngineInterface {
    Q_OBJECT
public:
    static constexpr int TIMER_MS = 100;
    static constexpr int MAX_PASS_DEPTH = 4;
    static constexpr std::size_t MAX_QUEUED_EVENTS = 50000;

    // `storage` and `action_engine` may be null; the action engine must outlive the engine
    // or be replaced first.
    AlarmEngine(TagStore& tags, Stage4Storage* storage = nullptr, QObject* parent = nullptr,
                ActionEngine* action_engine = nullptr);
    ~AlarmEngine() override;

    void set_action_engine(ActionEngine* action_engine) { action_engine_ = action_engine; }
    // Normalises the rows (a list; null = none), gives repeated ids fresh ones and rebuilds
    // the states from the stored rows, else the previous states. Raises StorageError when
    // the stored rows cannot be read (nothing changes then).
    void load_definitions(const Json& rows);

    void start();
    void stop();
    bool running() const { return running_; }
    // One full pass (nothing while stopped). Never raises.
    void evaluate_all();

    std::vector<Json> query_current(const CurrentAlarmQuery& query = {});
    std::vector<Json> snapshot() override { return query_current(); }
    // Grows with every change of a state (values and qualities included) or of the definitions.
    std::optional<std::uint64_t> revision() override { return revision_; }
    int active_count() override;
    // Raises StorageError when the state cannot be written (the rows stay queued).
    bool ack(const std::string& alarm_id, const std::string& user_name = "OPERADOR") override;
    bool ack_all(const std::string& user_name = "OPERADOR") override;
    Json by_id() override;

    // The normalised definitions in order.
    Json definitions() const;
    // The alarm's state record (the fields of an alarm state), or null.
    Json state(const std::string& alarm_id) const;

    // Rows waiting for the database after a failed write, and events dropped for good.
    std::size_t queued_events() const { return queued_events_.size(); }
    std::size_t queued_states() const { return queued_states_.size(); }
    std::uint64_t dropped_events() const { return dropped_events_; }

Q_SIGNALS:
    void changed();
    void event_added(const orva::Json& event);

private:
    enum class Condition { BitOn, BitOff, High, Low, Equal, NotEqual, QualityBad };
    struct Definition;
    struct DefinitionSet;
    struct State;
    struct RowImage;
    using StatePtr = std::shared_ptr<State>;

    void on_tag_signal(const QString& name);
    void run_pass(const std::vector<std::size_t>* subset);
    void evaluate_one(const DefinitionSet& set, std::size_t index, std::chrono::steady_clock::time_point now,
                      bool& changed);
    bool condition_true(const Definition& def, const State& state, const Json& value, const std::string& quality) const;

    void activate(const Definition& def, State& state);
    void let_return(const Definition& def, State& state);
    void clear(const Definition& def, State& state, const std::string& user);
    void record_event(const Definition& def, State& state, const char* type, const std::string& user);
    void run_actions(const Json& actions);
    void queue_state(State& state);
    // Writes the queue in one transaction; false on failure (the queue is kept).
    bool flush(bool raise);
    void defer_pass();

    StatePtr fresh_state(const Definition& def, const Json* stored, const State* previous) const;
    Json state_record(const State& state) const;
    static const char* state_name(const State& state);

    QPointer<TagStore> tags_;
    QPointer<Stage4Storage> storage_;
    ActionEngine* action_engine_ = nullptr;
    QTimer timer_;
    bool running_ = false;

    std::shared_ptr<const DefinitionSet> defs_;
    std::unordered_map<std::string, StatePtr> states_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> delay_starts_;

    std::uint64_t tag_layout_ = 1;  // grows with every structure change of the tag table
    std::uint64_t revision_ = 1;
    int depth_ = 0;
    bool deferred_ = false;
    bool reentry_logged_ = false;
    std::deque<Json> queued_events_;
    std::vector<std::string> queued_order_;
    std::unordered_map<std::string, Json> queued_states_;
    bool flags_queued_ = false;  // a queued row changes more than value and quality
    bool write_failing_ = false;
    std::uint64_t dropped_events_ = 0;
};

}  // namespace orva
