/*
 * Holds the live tag table, takes writes and driver results into it, and publishes immutable
 * copies for other threads. Nodes are owned by a map, while a separate list of pointers gives the
 * table order. A write is committed at once or, when a device must answer, kept as pending until a
 * result or a drop ends it. Each change marks its row or the whole structure dirty and starts a
 * timer, so the changes of one event loop turn share a publication. Signals go out last, because a
 * listener may remove the very tag being handled.
 */
#include "core/tag_store.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/strings.h"

namespace orva {

namespace {

const char* const INTEGER_TYPES[] = {"BYTE",  "SBYTE", "USINT",  "SINT",   "INT",    "DINT",
                                     "WORD",  "DWORD", "UINT",   "UDINT",  "LINT",   "ULINT",
                                     "INT16", "UINT16", "INT32", "UINT32", "INT64",  "UINT64"};
const char* const REAL_TYPES[] = {"REAL", "FLOAT", "DOUBLE", "LREAL", "FLOAT32", "FLOAT64"};

template <std::size_t N>
bool one_of(const std::string& type, const char* const (&list)[N]) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* t) { return type == t; });
}

const char* const CALCULATED_TEXT = "TAG calculado de sólo lectura.";
const char* const CALCULATED_ERROR = "WRITE BLOCKED: TAG calculado de sólo lectura.";
const char* const READ_ONLY_TEXT = "TAG configurado como sólo lectura.";
const char* const NOT_A_TABLE = "La tabla de TAGs debe ser un objeto JSON.";
// write_error of a write that was dropped before its device answered.
const char* const DROPPED_WRITE_TEXT = "Escritura descartada.";

bool starts_with(const std::string& text, const char* prefix) {
    // rfind limited to position 0 compares only the start of the text instead of searching all of
    // it.
    return text.rfind(prefix, 0) == 0;
}

// A real truncated toward zero; saturated to the whole-number range, 0 for NaN and
// infinities.
Json truncated_whole(double value) {
    // Converting an out-of-range double to an integer is undefined in C++, so every case is
    // settled before a cast. The limits are powers of two, which a double holds exactly. For
    // example, -3.7 gives -3, 1e19 fits only the unsigned form, 2e19 gives the largest unsigned
    // value and -1e19 the smallest signed one.
    if (!std::isfinite(value)) return 0;
    const double t = std::trunc(value);
    constexpr double two63 = 9223372036854775808.0;
    constexpr double two64 = 18446744073709551616.0;
    if (t >= two64) return std::numeric_limits<std::uint64_t>::max();
    if (t >= two63) return static_cast<std::uint64_t>(t);
    if (t < -two63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

// Upper case with blanks turned into "_" (driver ids, and types edited by update_meta).
std::string driver_id(const Json& value) {
    std::string id = upper_text(value);
    std::replace(id.begin(), id.end(), ' ', '_');
    return id;
}

std::string text_of(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it == row.end() ? std::string() : to_text(*it);
}

bool present(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it != row.end() && !it->is_null();
}

std::string row_type(const Json& row) {
    return present(row, "type") ? upper_text(row["type"]) : std::string("REAL");
}

// poll_ms of add and load_dict: strict whole number; missing, empty or 0 give 500.
std::int64_t strict_poll(const Json& value) {
    if (value.is_null()) return 500;
    if (value.is_string() && trimmed(value.get_ref<const std::string&>()).empty()) return 500;
    const std::int64_t poll = whole_strict(value, "poll_ms");
    return poll == 0 ? 500 : poll;
}

// Appends a key known to be new: ordered_json's own insert searches linearly.
void append_new_key(Json& object, const std::string& key, const Json& value) {
    // The ordered object is a vector of pairs underneath, and appending to that skips the search
    // for an equal key. The caller must guarantee the key is new, or the object would hold it
    // twice.
    auto& items = static_cast<std::vector<std::pair<const std::string, Json>>&>(
        object.get_ref<Json::object_t&>());
    items.emplace_back(key, value);
}


// What _coerce makes of a value, by the type's upper-case form.
enum TypeClass { BOOL_CLASS, WHOLE_CLASS, REAL_CLASS, TEXT_CLASS };

int type_class_of(const std::string& type) {
    const std::string kind = to_upper(type);
    if (kind == "BOOL") return BOOL_CLASS;
    if (one_of(kind, INTEGER_TYPES)) return WHOLE_CLASS;
    if (one_of(kind, REAL_TYPES)) return REAL_CLASS;
    return TEXT_CLASS;
}

Json coerce_as(const Json& value, int type_class) {
    switch (type_class) {
    case BOOL_CLASS:
        return bool_word(value) ? 1 : 0;
    case WHOLE_CLASS: {
        // Whole numbers skip the route through a double, which cannot hold every integer above
        // 2^53.
        if (value.is_number_integer()) return value;
        if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
        if (value.is_string()) {
            // Text is tried as a whole number first, again to keep all the digits of large values;
            // only then is it read as a real and truncated.
            if (auto whole = parse_whole_text(value.get_ref<const std::string&>())) return *whole;
        }
        double real = 0.0;
        if (reads_as_real(value, &real)) return truncated_whole(real);
        return 0;
    }
    case REAL_CLASS: {
        double real = 0.0;
        return reads_as_real(value, &real) ? real : 0.0;
    }
    default:
        return to_text(value);
    }
}

// The object's entries in their order.
Json::object_t::Container& entries(Json& object) {
    return static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
}
const Json::object_t::Container& entries(const Json& object) {
    return static_cast<const Json::object_t::Container&>(object.get_ref<const Json::object_t&>());
}

// Starts loading every entry of a record.
void prefetch_entries(const Json& record) {
    if (!record.is_object()) return;
    const auto& items = entries(record);
    const char* first = reinterpret_cast<const char*>(items.data());
    const std::size_t bytes = items.size() * sizeof(items[0]);
    // One prefetch per 64 bytes, the usual cache line. These are only hints to the processor, so
    // they change speed and never results.
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(first + at);
}

// A key of a row found from the index it had last time (rows keep their layout), else by
// a search; nullptr when missing. Reads what row.find would.
const Json* find_hinted(const Json& row, std::size_t& hint, std::string_view key) {
    if (!row.is_object()) return nullptr;
    const auto& items = entries(row);
    // The key is compared even when the index is in range, so an outdated hint costs a search but
    // cannot return another key's value. A failed search leaves the hint as it was.
    if (hint < items.size() && items[hint].first == key) return &items[hint].second;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].first == key) {
            hint = i;
            return &items[i].second;
        }
    }
    return nullptr;
}

// The same for writing: a missing key is appended as null, as row[key] does.
Json& slot_hinted(Json& row, std::size_t& hint, std::string_view key) {
    // The returned reference lasts only until the next key is appended, since that may move the
    // entries. Callers therefore use it at once and ask again for the next key.
    if (const Json* found = find_hinted(row, hint, key)) return const_cast<Json&>(*found);
    if (!row.is_object()) return row[std::string(key)];  // null becomes an object; else raises
    auto& items = entries(row);
    hint = items.size();
    items.emplace_back(std::string(key), nullptr);
    return items.back().second;
}

// Stores a text, reusing the stored text's buffer.
void put_text(Json& slot, const std::string& text) {
    if (slot.is_string()) slot.get_ref<std::string&>() = text;
    else slot = text;
}
}  // namespace

TagStore::TagStore(QObject* parent)
    : QObject(parent), publish_timer_(this), snapshot_(TagSnapshot::empty()) {
    // Qt needs the type registered by name before it can carry a Json argument through a queued
    // signal.
    qRegisterMetaType<orva::Json>("orva::Json");
    structure_dirty_ = false;
    // With a zero interval the timer fires when control returns to the event loop, so a burst of
    // changes ends in one publication.
    publish_timer_.setSingleShot(true);
    publish_timer_.setInterval(0);
    connect(&publish_timer_, &QTimer::timeout, this, [this] {
        try {
            // publish_snapshot clears publish_scheduled_ at its start, so after a failure the next
            // change can start the timer again. Nothing may be thrown out of a slot into Qt's
            // event loop, hence the catch.
            publish_snapshot();
        } catch (...) {
            // Out of memory: the previous snapshot stays; the next change retries.
        }
    });
}

TagStore::~TagStore() = default;

// ---- coercion -------------------------------------------------------------------------

Json TagStore::_coerce(const Json& value, const std::string& type) {
    return coerce_as(value, type_class_of(type));
}

double TagStore::history_number(const Json& value) {
    double real = 0.0;
    return reads_as_real(value, &real) ? real : 0.0;
}

// ---- rows ---------------------------------------------------------------------------

TagStore::Node* TagStore::node(const std::string& name) const {
    const auto it = nodes_.find(name);
    return it == nodes_.end() ? nullptr : it->second.get();
}

// Prepares the forms of the name that are needed often, for signals and for sorting without case,
// and starts the history with the row's first value. The row must already hold "value", because
// the lookup below would otherwise add it as null.
TagStore::NodePtr TagStore::make_node(const std::string& name, Json row) {
    auto node = std::make_unique<Node>();
    node->name = name;
    node->qname = qs(name);
    node->sort_key = to_lower(name);
    node->row = std::move(row);
    push_history(*node, node->row["value"]);
    return node;
}

void TagStore::push_history(Node& node, const Json& value) {
    node.history.push_back(history_number(value));
    while (node.history.size() > HISTORY_LIMIT) node.history.pop_front();
}

// Finds the row of a driver update, betting that updates arrive in table order. After the row at
// position 4 it first compares the name at position 5, and only a miss goes to the hash lookup.
TagStore::Node* TagStore::update_target(const std::string& name) {
    if (last_updated_ && !structure_dirty_) {  // positions are those of order_
        const std::size_t next = last_updated_->position + 1;
        if (next < order_.size() && order_[next]->name == name) return last_updated_ = order_[next];
    }
    Node* n = node(name);
    if (n) last_updated_ = n;
    return n;
}

void TagStore::prefetch_after(std::size_t position) const {
    // Three steps, each reading what the previous call started to load: the node, its
    // record's entry list, the entries themselves.
    const std::size_t count = order_.size();
    // Each step has its own bound, so the look-ahead shrinks near the end: with 10 rows at
    // position 8, only the last step runs.
    if (position + 3 < count) {
        const char* node = reinterpret_cast<const char*>(order_[position + 3]);
        for (std::size_t at = 0; at < sizeof(Node); at += 64) __builtin_prefetch(node + at);
    }
    if (position + 2 < count) {
        const Json& row = order_[position + 2]->row;
        if (row.is_object()) __builtin_prefetch(&row.get_ref<const Json::object_t&>());
    }
    if (position + 1 < count) prefetch_entries(order_[position + 1]->row);
}

void TagStore::prefetch_spares(std::size_t index) const {
    // The same three steps for the spares the next publications of dirty rows refresh.
    const std::size_t count = dirty_nodes_.size();
    if (index + 3 < count) {
        // A row has no spare until its second publication, so each step must allow for null.
        if (const Json* spare = dirty_nodes_[index + 3]->spare.get()) __builtin_prefetch(spare);
    }
    if (index + 2 < count) {
        const Json* spare = dirty_nodes_[index + 2]->spare.get();
        if (spare && spare->is_object()) __builtin_prefetch(&spare->get_ref<const Json::object_t&>());
    }
    if (index + 1 < count) {
        if (const Json* spare = dirty_nodes_[index + 1]->spare.get()) prefetch_entries(*spare);
    }
}

// Adds a row at the end of the table and returns false for a blank or already used name. A "SIM"
// row starts GOOD with the current time; other drivers start OFFLINE without a timestamp until a
// result arrives.
bool TagStore::add(const std::string& name, const std::string& address,
                   const std::string& data_type, const std::string& driver, const Json& value,
                   const std::string& description, const std::string& device_id,
                   const Json& poll_ms, bool writable) {
    const std::string key = trimmed(name);
    if (key.empty() || nodes_.count(key)) return false;
    const std::int64_t poll = strict_poll(poll_ms);  // raises before anything changes
    const std::string type = to_upper(data_type);
    const std::string drv = driver_id(driver);
    const bool memory = drv == "SIM";

    Json row = Json::object();
    row["address"] = address;
    row["type"] = type;
    row["driver"] = drv;
    row["device_id"] = device_id;
    row["poll_ms"] = poll;
    row["writable"] = writable;
    row["value"] = _coerce(value, type);
    row["quality"] = memory ? "GOOD" : "OFFLINE";
    row["timestamp"] = memory ? utc_now_iso() : std::string();
    row["error"] = "";
    row["pending_write"] = nullptr;
    row["write_status"] = "";
    row["write_error"] = "";
    row["last_write_timestamp"] = "";
    row["description"] = description;

    NodePtr fresh = make_node(key, std::move(row));
    Node* n = fresh.get();
    order_.push_back(n);
    nodes_.emplace(key, std::move(fresh));
    mark_structure_dirty();

    // Name and value are copied first, because a listener of structure_changed may remove the tag
    // and free its node.
    const QString qname = n->qname;
    const Json stored = n->row["value"];
    Q_EMIT structure_changed();
    Q_EMIT changed(qname, stored);
    return true;
}

void TagStore::remove(const std::string& name) {
    const auto it = nodes_.find(name);
    if (it == nodes_.end()) return;
    // The order entry goes first, while the map still owns the node its pointer refers to.
    // mark_structure_dirty then drops the remaining raw pointers before a listener can run.
    order_.erase(std::find(order_.begin(), order_.end(), it->second.get()));
    nodes_.erase(it);
    mark_structure_dirty();
    Q_EMIT structure_changed();
}

bool TagStore::contains(const std::string& name) const { return nodes_.count(name) != 0; }

const std::vector<const TagStore::Node*>& TagStore::sorted_nodes() const {
    if (!sorted_valid_) {
        sorted_cache_.assign(order_.begin(), order_.end());
        // The sort is stable, so names that differ only in case, such as "Motor" and "motor", keep
        // their table order. The result is reused until the structure changes.
        std::stable_sort(sorted_cache_.begin(), sorted_cache_.end(),
                         [](const Node* a, const Node* b) { return a->sort_key < b->sort_key; });
        sorted_valid_ = true;
    }
    return sorted_cache_;
}

std::vector<std::string> TagStore::names() const {
    const auto& sorted = sorted_nodes();
    std::vector<std::string> out;
    out.reserve(sorted.size());
    for (const Node* n : sorted) out.push_back(n->name);
    return out;
}

std::vector<std::string> TagStore::ordered_names() const {
    std::vector<std::string> out;
    out.reserve(order_.size());
    for (const Node* n : order_) out.push_back(n->name);
    return out;
}

Json TagStore::get(const std::string& name, const Json& fallback) const {
    const Node* n = node(name);
    if (!n) return fallback;
    const auto it = n->row.find("value");
    return it == n->row.end() ? fallback : *it;
}

Json& TagStore::meta(const std::string& name) {
    if (Node* n = node(name)) {
        // The caller can now edit the row unseen, so from here on published copies of it are full
        // ones. The flag alone does not publish anything; notify_changed announces an edit made
        // through the reference.
        n->exposed = true;
        return n->row;
    }
    // An unknown name gets an emptied scratch record, so edits made to it never reach the table
    // and are gone at the next such call.
    unknown_meta_ = Json::object();
    return unknown_meta_;
}

const Json& TagStore::meta(const std::string& name) const {
    static const Json none = Json::object();
    const Node* n = node(name);
    return n ? n->row : none;
}

Json* TagStore::find(const std::string& name) {
    Node* n = node(name);
    if (!n) return nullptr;
    // As in meta, the row can be edited through this pointer, so the edit bits alone no longer
    // describe what changed.
    n->exposed = true;
    return &n->row;
}

const Json* TagStore::find(const std::string& name) const {
    const Node* n = node(name);
    return n ? &n->row : nullptr;
}

std::string TagStore::quality(const std::string& name) const {
    const Node* n = node(name);
    // An unknown tag reads as "BAD", while its timestamp and error read as empty.
    return n ? text_of(n->row, "quality") : std::string("BAD");
}

std::string TagStore::timestamp(const std::string& name) const {
    const Node* n = node(name);
    return n ? text_of(n->row, "timestamp") : std::string();
}

std::string TagStore::error(const std::string& name) const {
    const Node* n = node(name);
    return n ? text_of(n->row, "error") : std::string();
}

std::vector<double> TagStore::history(const std::string& name) const {
    const Node* n = node(name);
    return n ? std::vector<double>(n->history.begin(), n->history.end()) : std::vector<double>();
}

// ---- writes and results ---------------------------------------------------------------

WriteOutcome TagStore::set(const std::string& name, const Json& value, const std::string& source) {
    if (name.empty()) return WriteOutcome::Ignored;
    Node* n = node(name);
    // Writing to an unknown name creates a BOOL memory tag holding the coerced value. Ignored is
    // the answer when add refuses the name, for instance one made of blanks.
    if (!n) return add(name, "", "BOOL", "SIM", value) ? WriteOutcome::Created : WriteOutcome::Ignored;

    Json& row = n->row;
    const QString qname = n->qname;
    // Only the "driver" source may write a calculated tag. Other writers leave its value and
    // quality alone and find the refusal in the error and write fields.
    if (source != "driver" && present(row, "_stage6_calculated") && truthy(row["_stage6_calculated"])) {
        row["write_status"] = "BLOCKED";
        row["write_error"] = CALCULATED_TEXT;
        row["error"] = CALCULATED_ERROR;
        row["pending_write"] = nullptr;
        mark_dirty(*n);
        Q_EMIT meta_changed(qname);
        return WriteOutcome::Refused;
    }

    const Json coerced = _coerce(value, row_type(row));
    if (source == "driver") {
        // A value an engine produced, not the answer to a write: pending writes stay.
        apply_driver_update(name, coerced, "GOOD", "", "", false);
        return WriteOutcome::Committed;
    }

    if (forwards_writes(name)) {
        // Memory tags are never refused here, and a row without "writable" counts as writable.
        const bool writable = text_of(row, "driver") == "SIM" || !row.contains("writable") || bool_word(row["writable"]);
        if (!writable) {
            row["error"] = READ_ONLY_TEXT;
            row["quality"] = "WRITE_BLOCKED";
            mark_dirty(*n);
            Q_EMIT meta_changed(qname);
            return WriteOutcome::Refused;
        }
        // The value itself stays as it was while the write is pending. It changes when
        // apply_driver_update brings a new one, and drop_pending_write can end the wait without
        // one.
        row["pending_write"] = coerced;
        row["write_status"] = "PENDING";
        row["write_error"] = "";
        mark_dirty(*n);
        Q_EMIT meta_changed(qname);
        // The request goes out after the row is marked PENDING, so a listener that answers at once
        // finds a pending write to close.
        Q_EMIT write_requested(qname, coerced);
        return WriteOutcome::Pending;
    }

    commit_local(*n, coerced);
    return WriteOutcome::Committed;
}

void TagStore::commit_local(Node& node, const Json& value) {
    Json& row = node.row;
    row["value"] = value;
    row["quality"] = "GOOD";
    row["timestamp"] = utc_now_iso();
    row["error"] = "";
    row["pending_write"] = nullptr;
    push_history(node, value);
    mark_dirty(node);
    // The node is not touched after this copy, since a listener of the first signal may remove it.
    const QString qname = node.qname;
    Q_EMIT changed(qname, value);
    Q_EMIT meta_changed(qname);
}

// Decides whether a write must wait for an outside answer. Offline nothing does; online each tag
// with a driver other than "SIM" does, and a memory tag only when the mirror claims it.
bool TagStore::forwards_writes(const std::string& name) const {
    if (!online_mode_) return false;
    const Node* n = node(name);
    if (!n) return false;
    if (text_of(n->row, "driver") != "SIM") return true;
    const TagMirror* mirror = tag_mirror_.get();
    return mirror && mirror->mirrors(name);
}

WriteOutcome TagStore::toggle(const std::string& name) {
    // An unknown tag reads as 0, so toggling it creates it with 1.
    return set(name, bool_word(get(name, 0)) ? 0 : 1);
}

void TagStore::apply_driver_update(const std::string& name, const Json& value,
                                   const std::string& quality, const std::string& timestamp,
                                   const std::string& error, bool write_result) {
    Node* n = update_target(name);
    if (!n) return;
    // Positions match order_ only while the structure is clean, so the look-ahead is skipped until
    // the next rebuild.
    if (!structure_dirty_) prefetch_after(n->position);
    Json& row = n->row;
    std::size_t* hints = n->hints;
    const std::size_t keys_before = row.is_object() ? row.size() : 0;
    // Collects which keys this call writes, so that the published copy can be brought up to date
    // key by key instead of as a whole.
    unsigned edited = key_bit(F_QUALITY) | key_bit(F_TIMESTAMP);
    // A null value means the driver had nothing to give, so the last value stays and only its
    // quality, time and error move on.
    if (!value.is_null()) {
        Json coerced = coerce_as(value, row_type_class(*n));
        slot_hinted(row, hints[F_VALUE], "value") = std::move(coerced);
        edited |= key_bit(F_VALUE);
    }
    put_text(slot_hinted(row, hints[F_QUALITY], "quality"), quality.empty() ? std::string("BAD") : quality);
    std::string now;
    // The clock is read at most once and only if needed, so the row's timestamp and its write
    // timestamp agree when both take the current time.
    auto stamp = [&now]() -> const std::string& {
        if (now.empty()) now = utc_now_iso();
        return now;
    };
    put_text(slot_hinted(row, hints[F_TIMESTAMP], "timestamp"), timestamp.empty() ? stamp() : timestamp);
    // Texts starting with "WRITE " speak of a write, not of the tag's reading, so they leave the
    // row's error alone. The write-result branch below can store them in write_error.
    if (!starts_with(error, "WRITE ")) {
        put_text(slot_hinted(row, hints[F_ERROR], "error"), error);
        edited |= key_bit(F_ERROR);
    }

    if (write_result) {
        // The plain assignments in this branch touch keys that have no edit bit, so the next copy
        // has to be a full one.
        edited = ALL_KEYS;
        row["pending_write"] = nullptr;
        const char* outcome = nullptr;
        // An error with a known prefix sets the status even when no write is pending. Without one,
        // only a PENDING status is closed: GOOD with an empty error gives "OK", and any other
        // result gives "ERROR".
        if (starts_with(error, "WRITE REVERTED:")) outcome = "REVERTED";
        else if (starts_with(error, "WRITE VERIFY FAILED:")) outcome = "VERIFY_FAILED";
        else if (starts_with(error, "WRITE BLOCKED:")) outcome = "BLOCKED";
        else if (starts_with(error, "WRITE ERROR:")) outcome = "ERROR";
        if (outcome) {
            row["write_status"] = outcome;
            row["write_error"] = error;
            row["last_write_timestamp"] = stamp();
        } else if (text_of(row, "write_status") == "PENDING") {
            const bool failed = !error.empty() || quality != "GOOD";
            row["write_status"] = failed ? "ERROR" : "OK";
            row["write_error"] = failed ? error : std::string();
            row["last_write_timestamp"] = stamp();
        }
    }

    const Json stored = slot_hinted(row, hints[F_VALUE], "value");
    // An added key changes the row's layout, and copying single keys relies on both sides having
    // the same one.
    if (!row.is_object() || row.size() != keys_before) edited = ALL_KEYS;  // a key was added
    // Only good readings enter the history; with a null value, the kept one is recorded again.
    if (quality == "GOOD") push_history(*n, stored);
    mark_dirty(*n, edited);
    const QString qname = n->qname;
    Q_EMIT changed(qname, stored);
    Q_EMIT meta_changed(qname);
}

int TagStore::row_type_class(Node& node) {
    const Json* type = find_hinted(node.row, node.hints[F_TYPE], "type");
    if (!type || type->is_null()) return REAL_CLASS;
    if (!type->is_string()) return type_class_of(upper_text(*type));
    const std::string& text = type->get_ref<const std::string&>();
    // The class is worked out again only when the type text differs from the one last seen. Code
    // that edits the type therefore has no cache to clear.
    if (node.type_class < 0 || text != node.type_seen) {
        node.type_class = type_class_of(upper_text(*type));
        node.type_seen = text;
    }
    return node.type_class;
}

// Closes the pending write in the row only. The callers mark the row dirty and send the signal.
void TagStore::end_dropped_write(Node& node, const std::string& reason) {
    Json& row = node.row;
    row["pending_write"] = nullptr;
    row["write_status"] = "ERROR";
    row["write_error"] = reason.empty() ? std::string(DROPPED_WRITE_TEXT) : reason;
    row["last_write_timestamp"] = utc_now_iso();
}

void TagStore::drop_pending_write(const std::string& name, const std::string& reason) {
    Node* n = node(name);
    // Only a PENDING write can be dropped, so a late call cannot overwrite the outcome of one
    // already answered.
    if (!n || text_of(n->row, "write_status") != "PENDING") return;
    end_dropped_write(*n, reason);
    mark_dirty(*n);
    const QString qname = n->qname;  // a listener may remove the tag
    Q_EMIT meta_changed(qname);
}

void TagStore::mark_device_quality(const std::string& device_id, const std::string& quality,
                                   const std::string& error) {
    // Listeners may add or remove tags: collect first, then look each one up again.
    std::vector<std::string> matching;
    for (const Node* n : order_)
        if (text_of(n->row, "device_id") == device_id) matching.push_back(n->name);
    for (const std::string& name : matching) {
        Node* n = node(name);
        if (!n) continue;
        Json& row = n->row;
        // The last value stays readable under the new quality, and nothing is added to the
        // history.
        row["quality"] = quality;
        row["error"] = error;
        row["timestamp"] = utc_now_iso();
        row["pending_write"] = nullptr;
        mark_dirty(*n);
        const QString qname = n->qname;
        const Json stored = row["value"];
        Q_EMIT changed(qname, stored);
        Q_EMIT meta_changed(qname);
    }
}

void TagStore::set_online_mode(bool enabled, const std::string& reason) {
    // The mode changes before any signal goes out, so a listener that writes a tag during the
    // switch is already served locally. Going online changes no row.
    online_mode_ = enabled;
    if (enabled) return;
    std::vector<std::string> device_tags, pending_memory;
    for (const Node* n : order_) {
        if (text_of(n->row, "driver") != "SIM")
            device_tags.push_back(n->name);
        else if (text_of(n->row, "write_status") == "PENDING")
            pending_memory.push_back(n->name);  // a mirrored memory tag's write nobody answers now
    }
    for (const std::string& name : pending_memory) drop_pending_write(name, reason);
    for (const std::string& name : device_tags) {
        Node* n = node(name);
        if (!n) continue;
        Json& row = n->row;
        row["quality"] = "OFFLINE";
        // The status is closed only when it says PENDING, which keeps the outcome of earlier
        // writes; pending_write is cleared either way.
        if (text_of(row, "write_status") == "PENDING") end_dropped_write(*n, reason);
        row["pending_write"] = nullptr;
        mark_dirty(*n);
        const QString qname = n->qname;  // a listener may remove the tag
        Q_EMIT meta_changed(qname);
    }
}

// Edits one configuration field of a row. Keys outside the accepted ones return without a change
// or a signal, so run-time fields such as the quality cannot be set this way.
void TagStore::update_meta(const std::string& name, const std::string& key, const Json& value) {
    Node* n = node(name);
    if (!n) return;
    if (key == "value") {
        set(name, value);
        return;
    }
    Json& row = n->row;
    if (key == "poll_ms") {
        // Polling is held to at least 50: a value of 10 becomes 50, while 60 stays.
        row["poll_ms"] = std::max<std::int64_t>(50, safe_int(value, 500));
    } else if (key == "writable") {
        row["writable"] = bool_word(value);
    } else if (key == "type" || key == "driver") {
        // Types pass through the same form as drivers, so "my type" is stored as "MY_TYPE".
        row[key] = driver_id(value);
    } else if (key == "address" || key == "device_id" || key == "description") {
        row[key] = value;
    } else {
        return;
    }
    const QString qname = n->qname;
    mark_structure_dirty();  // device_id and driver feed the snapshot's index
    // The row is flagged directly because the structure is already dirty: the full rebuild reads
    // these flags and not the dirty list.
    n->dirty = true;
    n->edits = ALL_KEYS;
    Q_EMIT structure_changed();
    Q_EMIT meta_changed(qname);
}

void TagStore::notify_changed(const std::string& name) {
    Node* n = node(name);
    if (!n) return;
    // Announces edits made through meta or find. The value goes out as stored, with no coercion
    // and no history entry.
    mark_dirty(*n);
    const QString qname = n->qname;
    const Json stored = n->row["value"];
    Q_EMIT changed(qname, stored);
}

// ---- whole table ----------------------------------------------------------------------

Json TagStore::to_dict() const {
    Json out = json_object(order_.size());
    // The names are unique in nodes_, which is what append_new_key requires. Without its shortcut,
    // each insert would search all the earlier ones.
    for (const Node* n : order_) append_new_key(out, n->name, n->row);
    return out;
}

void TagStore::load_dict(const Json& data) {
    if (!data.is_null() && !data.is_object()) throw TypeError(NOT_A_TABLE);

    // Build the whole new table aside; a bad row raises before anything is replaced.
    std::unordered_map<std::string, NodePtr> fresh_nodes;
    std::vector<Node*> fresh_order;
    if (data.is_object()) {
        fresh_nodes.reserve(data.size());
        fresh_order.reserve(data.size());
        for (const auto& [name, stored] : data.items()) {
            if (!stored.is_object())
                throw TypeError("La fila del TAG '" + name + "' debe ser un objeto JSON.");
            // Starting from a copy keeps the keys not handled below, such as the mark of a
            // calculated tag.
            Json row = stored;
            const std::string type = present(stored, "type") ? upper_text(stored["type"]) : "REAL";
            const std::string drv = present(stored, "driver") ? driver_id(stored["driver"]) : "SIM";
            row["type"] = type;
            row["driver"] = drv;
            row["device_id"] = text_of(stored, "device_id");
            row["poll_ms"] = strict_poll(present(stored, "poll_ms") ? stored["poll_ms"] : Json());
            row["writable"] = stored.contains("writable") ? bool_word(stored["writable"]) : true;
            row["value"] = _coerce(stored.contains("value") ? stored["value"] : Json(0), type);
            // Stored quality is not reused: a device tag is OFFLINE until its driver reports, and
            // a memory tag is GOOD at once.
            row["quality"] = drv == "SIM" ? "GOOD" : "OFFLINE";
            row["timestamp"] = text_of(stored, "timestamp");
            row["error"] = "";
            row["pending_write"] = nullptr;
            row["write_status"] = text_of(stored, "write_status");
            row["write_error"] = text_of(stored, "write_error");
            row["last_write_timestamp"] = text_of(stored, "last_write_timestamp");
            row["description"] = text_of(stored, "description");
            // A stored "PENDING" belongs to a write that no device will answer now.
            if (row["write_status"] == "PENDING") {
                row["write_status"] = "ERROR";
                // A reason already stored with the write is kept, and the general text only fills
                // an empty one.
                if (text_of(row, "write_error").empty()) row["write_error"] = DROPPED_WRITE_TEXT;
            }
            NodePtr node = make_node(name, std::move(row));
            fresh_order.push_back(node.get());
            fresh_nodes.emplace(name, std::move(node));
        }
    }

    nodes_.swap(fresh_nodes);
    order_.swap(fresh_order);
    // This must come before the old nodes are freed, because the dirty list and last_updated_ may
    // still point at them.
    mark_structure_dirty();
    fresh_order.clear();
    fresh_nodes.clear();  // the old rows go here

    Q_EMIT structure_changed();
    // names() returns its own list, so listeners may add or remove tags during the loop; each name
    // is looked up again for that reason.
    for (const std::string& name : names()) {
        Node* n = node(name);
        if (!n) continue;
        const QString qname = n->qname;
        const Json stored = n->row["value"];
        Q_EMIT changed(qname, stored);
    }
}

// ---- snapshot -------------------------------------------------------------------------

void TagStore::mark_dirty(Node& node, unsigned edited) {
    // Edits add up until the next publication, while the dirty flag puts the row on the list at
    // most once. When the structure is dirty the flag is enough, since the rebuild visits all
    // rows.
    node.edits |= edited;
    if (!node.dirty) {
        node.dirty = true;
        if (!structure_dirty_) dirty_nodes_.push_back(&node);
    }
    schedule_publish();
}

// Needed after any change to order_ or to a field the rebuild has to see. It drops the raw node
// pointers and the sorted list, and positions count as stale until publish_snapshot numbers the
// rows again.
void TagStore::mark_structure_dirty() {
    structure_dirty_ = true;
    last_updated_ = nullptr;
    sorted_valid_ = false;
    dirty_nodes_.clear();  // the full rebuild reads each row's own flag
    schedule_publish();
}

void TagStore::schedule_publish() {
    // Further changes find the flag set and join the publication already on its way.
    if (!publish_scheduled_) {
        publish_scheduled_ = true;
        publish_timer_.start();
    }
}

void TagStore::invalidate_snapshot() {
    for (Node* n : order_) {
        // Flagging each row with every key stops the rebuild from sharing any earlier copy.
        n->dirty = true;
        n->edits = ALL_KEYS;
    }
    mark_structure_dirty();
}

// Makes the row's next immutable copy, alternating between two buffers to avoid allocating. The
// copy now replaced becomes the spare for the publication after this one, once no snapshot holds
// it. If a snapshot still does, a new copy is made instead.
std::shared_ptr<Json> TagStore::published_copy(Node& node) {
    std::shared_ptr<Json> copy;
    // Only this node holds the spare: no snapshot (and so no other thread) can reach it.
    if (node.spare && node.spare.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);  // the last reader's release
        copy = std::move(node.spare);
        // The spare is the copy of two publications ago.
        const unsigned behind = node.exposed ? ALL_KEYS : node.edits | node.edits_before;
        // The spare missed the edits of two publications. If "value" changed for the last one and
        // "quality" for this one, both keys must be copied. An exposed row may have changed
        // anywhere, so it is copied whole.
        if (behind == ALL_KEYS || !copy_keys(*copy, node, behind)) copy_json_into(*copy, node.row);
    } else {
        copy = std::make_shared<Json>(node.row);
    }
    node.edits_before = node.edits;
    node.edits = 0;
    // Snapshots may still be reading this copy. The holder count checked at the next publication
    // decides whether it can be written to.
    node.spare = std::move(node.published);
    return copy;
}

// Refreshes only the named keys of an older copy and returns false when the layout cannot be
// relied on. Some keys may be written by then, which does no harm because the caller then copies
// the whole row.
bool TagStore::copy_keys(Json& target, const Node& node, unsigned keys) {
    static constexpr std::string_view KEYS[F_COUNT] = {"value", "type", "quality", "timestamp", "error", "device_id"};
    if (!target.is_object() || !node.row.is_object()) return false;
    auto& to = entries(target);
    const auto& from = entries(node.row);
    // The copy was taken from the row and only these keys were written since: the same
    // layout, so checking the row's side is enough.
    if (to.size() != from.size()) return false;
    for (std::size_t f = 0; f < F_COUNT; ++f) {
        if (!(keys & key_bit(static_cast<Field>(f)))) continue;
        const std::size_t at = node.hints[f];
        // The hint is checked against the key's name, so KEYS must follow the order of Field,
        // which also numbers the hints and the edit bits.
        if (at >= from.size() || std::string_view(from[at].first) != KEYS[f]) return false;
        copy_json_into(to[at].second, from[at].second);
    }
    return true;
}

TagSnapshotPtr TagStore::snapshot() const {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    // The lock covers only the copying of the pointer; the reader then uses the snapshot without
    // it.
    return snapshot_;
}

// Publishes the pending changes at once and returns the new snapshot, or the current one when
// nothing changed. A dirty structure renumbers all rows and rebuilds the index; otherwise only the
// dirty rows are replaced.
TagSnapshotPtr TagStore::publish_snapshot() {
    publish_scheduled_ = false;
    publish_timer_.stop();
    if (!structure_dirty_ && dirty_nodes_.empty()) return snapshot();

    const TagSnapshotPtr previous = snapshot();
    std::vector<TagSnapshot::Row> rows;
    std::shared_ptr<const TagSnapshotIndex> index;
    if (structure_dirty_) {
        std::vector<std::string> names;
        rows.reserve(order_.size());
        names.reserve(order_.size());
        for (std::size_t i = 0; i < order_.size(); ++i) {
            Node* n = order_[i];
            // A clean row hands its existing copy to the new snapshot, so even a full rebuild
            // copies only the rows that changed.
            if (n->dirty || !n->published) n->published = published_copy(*n);
            n->dirty = false;
            n->position = i;
            rows.push_back(n->published);
            names.push_back(n->name);
        }
        index = TagSnapshotIndex::build(std::move(names), rows);
        structure_dirty_ = false;
    } else {
        bool device_moved = false;  // a row edited in place may name another device
        for (std::size_t i = 0; i < dirty_nodes_.size(); ++i) {
            Node* n = dirty_nodes_[i];
            prefetch_spares(i);
            // A driver's poll result leaves device_id as it was.
            if (!device_moved && (n->exposed || (n->edits & ~POLL_KEYS))) {
                std::size_t& hint = n->hints[F_DEVICE];
                const Json* before = n->published ? find_hinted(*n->published, hint, "device_id") : nullptr;
                const Json* after = find_hinted(n->row, hint, "device_id");
                // The comparison has to come before the next published_copy, which replaces the
                // old copy. A device_id that appears, disappears or differs makes the device index
                // outdated.
                device_moved = (before == nullptr) != (after == nullptr) || (before && *before != *after);
            }
            n->published = published_copy(*n);
            n->dirty = false;
        }
        if (!device_moved) {
            std::unique_lock<std::mutex> lock(snapshot_mutex_);
            // No other holder of the last snapshot, and none can take it while the lock is
            // held: its list of rows moves on to the next one instead of being copied.
            if (previous->generation() != 0 && previous.use_count() == 2) {
                std::atomic_thread_fence(std::memory_order_acquire);  // the last reader's release
                // The two holders are snapshot_ and the local previous. Generation 0 is left out
                // because it is the shared empty snapshot, created const; the others are created
                // non-const here, so casting the const away is allowed.
                rows = std::move(const_cast<TagSnapshot&>(*previous).rows_);
                for (Node* n : dirty_nodes_) rows[n->position] = n->published;
                dirty_nodes_.clear();
                auto next = std::make_shared<TagSnapshot>(previous->index(), std::move(rows), ++generation_);
                snapshot_ = next;
                return next;
            }
        }
        // This copies a list of pointers, not the rows, and leaves the previous snapshot whole for
        // its readers.
        rows = previous->rows();
        for (Node* n : dirty_nodes_) rows[n->position] = n->published;
        // A moved device needs new lookups, but names and positions are unchanged, so the old name
        // list can be used again.
        index = device_moved ? TagSnapshotIndex::build(previous->index()->names, rows) : previous->index();
    }
    dirty_nodes_.clear();

    auto next = std::make_shared<TagSnapshot>(std::move(index), std::move(rows), ++generation_);
    {
        // The snapshot is complete before the lock is taken, so readers wait only for the pointer
        // to change.
        std::lock_guard<std::mutex> lock(snapshot_mutex_);
        snapshot_ = next;
    }
    return next;
}

}  // namespace orva
