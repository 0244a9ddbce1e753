// The live tag table of one process: the hub where screens, engines and the communication
// layer meet. It owns the tag rows (in insertion order, each a JSON record whose address
// stays stable until the tag is removed or the table reloaded), their value histories,
// the online flag, the named engine references, and an immutable snapshot of the rows for
// other threads. Every method and signal runs on the thread that owns the table (the main
// thread); only snapshot() may be called from any thread.
#pragma once
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"
#include "core/tag_snapshot.h"

namespace orva {

// What a `set` did with the write (the record shows the details).
enum class WriteOutcome {
    Ignored,    // empty name
    Created,    // unknown name: a new "BOOL" memory tag holding the value
    Committed,  // value stored locally (memory tag, offline, or a driver-sourced value)
    Pending,    // handed on through write_requested; the device's answer ends it
    Refused,    // calculated tag ("BLOCKED") or read-only device tag ("WRITE_BLOCKED")
};

class TagStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t HISTORY_LIMIT = 500;

    explicit TagStore(QObject* parent = nullptr);
    ~TagStore() override;

    // ---- rows ------------------------------------------------------------------------
    // Creates a tag; false when the trimmed name is empty or taken. A non-numeric
    // `poll_ms` raises ValueError and adds nothing.
    bool add(const std::string& name, const std::string& address = "",
             const std::string& data_type = "BOOL", const std::string& driver = "SIM",
             const Json& value = 0, const std::string& description = "",
             const std::string& device_id = "", const Json& poll_ms = 500,
             bool writable = true);
    void remove(const std::string& name);

    bool contains(const std::string& name) const;
    std::size_t size() const { return order_.size(); }
    // Every name sorted by its lower-case form (stable).
    std::vector<std::string> names() const;
    // Every name in insertion order.
    std::vector<std::string> ordered_names() const;

    // The stored value, or `fallback` for an unknown name or a row without a value.
    Json get(const std::string& name, const Json& fallback = 0) const;
    // The stored record itself (live; other parts read and write its keys), or an empty
    // record that is not stored for an unknown name. Code that edits a record in place
    // calls notify_changed (or invalidate_snapshot) so that other threads see it.
    Json& meta(const std::string& name);
    const Json& meta(const std::string& name) const;
    // The live record, or nullptr.
    Json* find(const std::string& name);
    const Json* find(const std::string& name) const;
    std::string quality(const std::string& name) const;    // "BAD" for an unknown name
    std::string timestamp(const std::string& name) const;  // empty for an unknown name
    std::string error(const std::string& name) const;      // empty for an unknown name
    // The last HISTORY_LIMIT numbers of the tag, oldest first.
    std::vector<double> history(const std::string& name) const;

    // Visits every (name, live record) in insertion order. The visitor must not add or
    // remove tags.
    template <typename F>
    void for_each_tag(F&& visit) {
        for (Node* node : order_) {
            node->exposed = true;
            visit(static_cast<const std::string&>(node->name), node->row);
        }
    }
    template <typename F>
    void for_each_tag(F&& visit) const {
        for (const Node* node : order_) visit(static_cast<const std::string&>(node->name), static_cast<const Json&>(node->row));
    }
    // Visits every (name, live record) in the order of names(), without copying a name.
    // The visitor must not add or remove tags.
    template <typename F>
    void for_each_tag_by_name(F&& visit) const {
        for (const Node* node : sorted_nodes()) visit(static_cast<const std::string&>(node->name), static_cast<const Json&>(node->row));
    }

    // ---- writes and results ---------------------------------------------------------
    // The write entry: local commit, pending device write, or refusal.
    WriteOutcome set(const std::string& name, const Json& value, const std::string& source = "local");
    // Writes 0 when the current value reads as boolean 1, else 1.
    WriteOutcome toggle(const std::string& name);

    // Stores a driver or engine result. `write_result` tells a write's own answer from a
    // poll or subscription value: only a write's answer ends or clears a pending write.
    void apply_driver_update(const std::string& name, const Json& value,
                             const std::string& quality = "GOOD",
                             const std::string& timestamp = "", const std::string& error = "",
                             bool write_result = true);
    // Ends a pending write that will never be answered (worker stopped or replaced, device
    // offline) as "ERROR" with the reason. Nothing when no write is pending.
    void drop_pending_write(const std::string& name, const std::string& reason);
    // Marks every tag of the device with the quality and error (value and history kept).
    void mark_device_quality(const std::string& device_id, const std::string& quality,
                             const std::string& error = "");
    // Going offline marks every device tag "OFFLINE" and ends its pending write as
    // "ERROR" (`reason` as write_error; a fixed text when empty); a pending write of a
    // mirrored memory tag ends the same way.
    void set_online_mode(bool enabled, const std::string& reason = "");
    bool online_mode() const { return online_mode_; }

    // Edits one configuration key (type, value, driver, address, poll_ms, writable,
    // device_id, description); anything else is ignored.
    void update_meta(const std::string& name, const std::string& key, const Json& value);

    // A copy of every record, in insertion order.
    Json to_dict() const;
    // Replaces the whole table (null = empty). Raises on a table that is not a map or a bad
    // row; the table is then left exactly as it was.
    void load_dict(const Json& data);

    // The value in the form of the type ("BOOL" 1/0, integer types whole, real types real,
    // anything else text). Never raises.
    static Json _coerce(const Json& value, const std::string& type);
    // The number a value adds to the history: its real reading, else 0.0.
    static double history_number(const Json& value);

    // Emits `changed` with the stored value for a row edited in place.
    void notify_changed(const std::string& name);

    // ---- snapshot for other threads -------------------------------------------------
    // The last published snapshot; O(1), callable from any thread.
    TagSnapshotPtr snapshot() const;
    // Publishes now when the table changed since the last publication (the owner thread
    // only); otherwise returns the current one. The table also publishes by itself once
    // per event-loop turn after a change.
    TagSnapshotPtr publish_snapshot();
    // Treats every row as changed (after edits through meta() that emitted nothing).
    void invalidate_snapshot();

    // ---- engine references ------------------------------------------------------------
    // Each is absent (nullptr) until set; set nullptr to clear. An engine must be a QObject
    // (TypeError otherwise); the reference clears itself when that object is destroyed.
    SecuritySource* security_source() const { return security_source_.get(); }
    void set_security_source(SecuritySource* engine) { security_source_.reset(engine); }
    AuditSource* audit_source() const { return audit_source_.get(); }
    void set_audit_source(AuditSource* engine) { audit_source_.reset(engine); }
    AlarmSource* alarm_source() const { return alarm_source_.get(); }
    void set_alarm_source(AlarmSource* engine) { alarm_source_.reset(engine); }
    AlarmEngineInterface* alarm_engine() const { return alarm_engine_.get(); }
    void set_alarm_engine(AlarmEngineInterface* engine) { alarm_engine_.reset(engine); }
    HistorianEngineInterface* historian_engine() const { return historian_engine_.get(); }
    void set_historian_engine(HistorianEngineInterface* engine) { historian_engine_.reset(engine); }
    HistorianReader* historian_reader() const { return historian_reader_.get(); }
    void set_historian_reader(HistorianReader* engine) { historian_reader_.reset(engine); }
    ExportSource* export_source() const { return export_source_.get(); }
    void set_export_source(ExportSource* engine) { export_source_.reset(engine); }
    IntegrationSource* integration_source() const { return integration_source_.get(); }
    void set_integration_source(IntegrationSource* engine) { integration_source_.reset(engine); }
    RecipeSource* recipe_source() const { return recipe_source_.get(); }
    void set_recipe_source(RecipeSource* engine) { recipe_source_.reset(engine); }
    MacroSource* macro_source() const { return macro_source_.get(); }
    void set_macro_source(MacroSource* engine) { macro_source_.reset(engine); }
    PopupSource* popup_source() const { return popup_source_.get(); }
    void set_popup_source(PopupSource* engine) { popup_source_.reset(engine); }
    TagMirror* tag_mirror() const { return tag_mirror_.get(); }
    void set_tag_mirror(TagMirror* mirror) { tag_mirror_.reset(mirror); }
    // Whether a write of the row goes on through write_requested (online: a device tag, or
    // a row the tag mirror holds).
    bool forwards_writes(const std::string& name) const;

    // The window's path chooser; empty when none is set.
    const ExportPathSelector& export_path_selector() const { return export_path_selector_; }
    void set_export_path_selector(ExportPathSelector selector) { export_path_selector_ = std::move(selector); }

    // The user name of the open session; nullopt where no security engine set one.
    const std::optional<std::string>& current_user() const { return current_user_; }
    void set_current_user(std::optional<std::string> user) { current_user_ = std::move(user); }

Q_SIGNALS:
    void changed(const QString& name, const orva::Json& value);
    void structure_changed();
    void meta_changed(const QString& name);
    void write_requested(const QString& name, const orva::Json& value);

private:
    // Keys a driver update writes, by their index in Node::hints.
    enum Field : std::size_t { F_VALUE, F_TYPE, F_QUALITY, F_TIMESTAMP, F_ERROR, F_DEVICE, F_COUNT };
    static constexpr unsigned ALL_KEYS = ~0u;
    static constexpr unsigned key_bit(Field f) { return 1u << f; }
    // The keys a poll result may write.
    static constexpr unsigned POLL_KEYS = (1u << F_VALUE) | (1u << F_QUALITY) | (1u << F_TIMESTAMP) | (1u << F_ERROR);
    struct Node {
        std::string name;
        QString qname;
        std::string sort_key;  // lower-case name
        Json row;
        std::deque<double> history;
        std::shared_ptr<Json> published;  // the row's copy in the last snapshot
        std::shared_ptr<Json> spare;      // an older copy, refreshed in place once no snapshot holds it
        std::size_t position = 0;         // index in order_ when last published
        bool dirty = true;
        std::size_t hints[F_COUNT] = {};  // where each Field's key stood in the row last time
        std::string type_seen;            // the row's "type" text when type_class was taken
        int type_class = -1;              // its coercion class; -1 until taken
        // Which keys changed (Field bits; ALL_KEYS: any key, or the layout) since the row's
        // last publication, and between the two before it: the spare is that far behind.
        unsigned edits = ALL_KEYS;
        unsigned edits_before = ALL_KEYS;
        // The live record was handed out for writing (meta, find, for_each_tag): an edit
        // through it can come at any time, so the row is always copied whole.
        bool exposed = false;
    };
    using NodePtr = std::unique_ptr<Node>;

    Node* node(const std::string& name) const;
    // The rows sorted as names() gives them (cached until the structure changes).
    const std::vector<const Node*>& sorted_nodes() const;
    // node() for a driver update: workers report a device's tags in table order, so the row
    // after the last updated one is tried first.
    Node* update_target(const std::string& name);
    // Starts loading the rows after `position` (order_ positions) that the next driver
    // updates are likely to touch.
    void prefetch_after(std::size_t position) const;
    // The same for the spares of the dirty rows after `index` in dirty_nodes_.
    void prefetch_spares(std::size_t index) const;
    static NodePtr make_node(const std::string& name, Json row);
    static void push_history(Node& node, const Json& value);
    void commit_local(Node& node, const Json& value);
    void end_dropped_write(Node& node, const std::string& reason);
    // `edited`: the Field bits of the keys written, ALL_KEYS when not known.
    void mark_dirty(Node& node, unsigned edited = ALL_KEYS);
    // The copy of the row for the next snapshot: the spare refreshed in place when no
    // snapshot holds it any more (only the keys edited since it was published, when those
    // are known), else a new copy.
    static std::shared_ptr<Json> published_copy(Node& node);
    // Copies the keys of the Field bits `keys` from the row into `target`, a copy of the row
    // with the same layout; false (part copied) when a key is not where its hint says.
    static bool copy_keys(Json& target, const Node& node, unsigned keys);
    // The coercion class of the row's type (cached by the type's text).
    static int row_type_class(Node& node);
    void mark_structure_dirty();
    void schedule_publish();

    std::unordered_map<std::string, NodePtr> nodes_;
    std::vector<Node*> order_;
    Node* last_updated_ = nullptr;  // cleared by every change of the structure
    mutable std::vector<const Node*> sorted_cache_;
    mutable bool sorted_valid_ = false;
    bool online_mode_ = false;
    Json unknown_meta_ = Json::object();

    // Snapshot state: written on the owner thread, the pointer swapped under the mutex.
    std::vector<Node*> dirty_nodes_;
    bool structure_dirty_ = true;
    std::uint64_t generation_ = 0;
    bool publish_scheduled_ = false;
    QTimer publish_timer_;
    mutable std::mutex snapshot_mutex_;
    TagSnapshotPtr snapshot_;

    EngineRef<SecuritySource> security_source_;
    EngineRef<AuditSource> audit_source_;
    EngineRef<AlarmSource> alarm_source_;
    EngineRef<AlarmEngineInterface> alarm_engine_;
    EngineRef<HistorianEngineInterface> historian_engine_;
    EngineRef<HistorianReader> historian_reader_;
    EngineRef<ExportSource> export_source_;
    EngineRef<IntegrationSource> integration_source_;
    EngineRef<RecipeSource> recipe_source_;
    EngineRef<MacroSource> macro_source_;
    EngineRef<PopupSource> popup_source_;
    EngineRef<TagMirror> tag_mirror_;
    ExportPathSelector export_path_selector_;
    std::optional<std::string> current_user_;
};

}  // namespace orva
