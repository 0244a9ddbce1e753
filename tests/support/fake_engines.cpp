/*
 * Replaces the engines with scripted answers and in-memory records. Most methods here call
 * raise_if first, then note the call, then answer, so a call that throws leaves no record. deny,
 * the request methods and logout only record and don't look at `raise`. FakeHistorian does the
 * most work: its sample queries share one helper that notes the query and one that filters, so the
 * Json and point forms select the same samples.
 */
#include "tests/support/fake_engines.h"

#include <algorithm>

#include "core/base/errors.h"

namespace orva::test {

// Tests the optional, not its text, so even an empty message throws; reset it to nullopt to get
// answers again.
void raise_if(const std::optional<std::string>& raise) {
    if (raise) throw Error(*raise);
}

// ---- FakeSecurity -----------------------------------------------------------------------

bool FakeSecurity::can_execute_action(const std::string& type, const Json&) {
    raise_if(raise);
    // Noted before the answer is known, so checked_types holds refused types as well as allowed
    // ones.
    checked_types.push_back(type);
    return refused_types.count(type) == 0;
}

bool FakeSecurity::can_view_object(const Json&) {
    raise_if(raise);
    return allow_view;
}

bool FakeSecurity::can_operate_object(const Json&) {
    raise_if(raise);
    return allow_operate;
}

// Leaves no record of the question; a refusal shows up in `denials` only if the caller goes on to
// call deny.
bool FakeSecurity::can(const std::string& permission) {
    raise_if(raise);
    return refused_permissions.count(permission) == 0;
}

// Doesn't touch refused_permissions, so can() answers the same afterwards.
void FakeSecurity::deny(const std::string& permission, const std::string& context) {
    denials.emplace_back(permission, context);
}

// The three requests share one list, which keeps their order relative to each other.
void FakeSecurity::request_login() { requests.push_back("login"); }
void FakeSecurity::request_password_change() { requests.push_back("password"); }
void FakeSecurity::request_user_admin() { requests.push_back("user_admin"); }
// username, role_ids and enabled stay as they were; a test that needs the user gone changes them
// itself.
void FakeSecurity::logout(const std::string& reason) { logouts.push_back(reason); }

bool FakeSecurity::is_enabled() {
    raise_if(raise);
    return enabled;
}

std::string FakeSecurity::current_username() {
    raise_if(raise);
    return username;
}

std::vector<std::string> FakeSecurity::current_role_ids() {
    raise_if(raise);
    return role_ids;
}

bool FakeSecurity::can_access_screen(const std::string& screen_name) {
    raise_if(raise);
    checked_screens.push_back(screen_name);
    return refused_screens.count(screen_name) == 0;
}

// ---- FakeAudit --------------------------------------------------------------------------

bool FakeAudit::can_execute_operator_action() {
    raise_if(raise);
    ++gate_checks;
    return gate_open;
}

bool FakeAudit::record_action(const AuditAction& action) {
    raise_if(raise);
    // Kept even when record_answer is false, so a test can check what was sent when recording is
    // reported as failed.
    actions.push_back(action);
    return record_answer;
}

bool FakeAudit::record_tag_change(const AuditTagChange& change) {
    raise_if(raise);
    tag_changes.push_back(change);
    return record_answer;
}

// The filters are ignored: the answer depends only on `events`, `actions` and the limit.
std::vector<Json> FakeAudit::query(int limit, const Json&) {
    raise_if(raise);
    query_limits.push_back(limit);
    std::vector<Json> out;
    if (!events.empty()) {
        for (const auto& event : events) {
            // A limit of 0 or less counts as 1 here, so three events and limit 0 still give the
            // first one. The recorded actions below have no such minimum.
            if (static_cast<int>(out.size()) >= std::max(1, limit)) break;
            out.push_back(event);
        }
        return out;
    }
    // Walks backwards because actions are appended oldest first. `success` is answered as 1 or 0,
    // not as a bool.
    for (auto it = actions.rbegin(); it != actions.rend() && static_cast<int>(out.size()) < limit; ++it)
        out.push_back(Json{{"action_type", it->action_type}, {"user_name", it->user_name},
                           {"success", it->success ? 1 : 0}});
    return out;
}

// ---- FakeAlarms -------------------------------------------------------------------------

bool FakeAlarms::ack(const std::string& alarm_id, const std::string& user_name) {
    // The id isn't looked up and `alarms` stays unchanged; a test that expects the alarm to change
    // edits the list itself.
    raise_if(raise);
    acks.emplace_back(alarm_id, user_name);
    return answer;
}

bool FakeAlarms::ack_all(const std::string& user_name) {
    raise_if(raise);
    ack_all_users.push_back(user_name);
    return answer;
}

// ---- FakeHistorian ----------------------------------------------------------------------

std::vector<Json> FakeHistorian::query_alarm_history(const AlarmHistoryQuery& query) {
    // The query is only noted; its limits don't narrow alarm_history, which is answered whole.
    raise_if(raise);
    history_queries.push_back(query);
    return alarm_history;
}

std::map<std::string, std::vector<Json>> FakeHistorian::query_samples(const std::vector<std::string>& tags,
                                                                      std::optional<double> start_epoch,
                                                                      std::optional<double> end_epoch,
                                                                      int limit_per_tag) {
    return query_samples(tags, start_epoch, end_epoch, limit_per_tag, SampleWindow::Oldest);
}

// The three lists grow together, one entry per query and not per tag, so one index describes one
// query. Raising first keeps them in step.
void FakeHistorian::note_sample_query(const std::vector<std::string>& tags, int limit_per_tag, SampleWindow window) {
    raise_if(raise);
    sample_queries.push_back(tags);
    sample_limits.push_back(limit_per_tag);
    sample_windows.push_back(window);
}

// The pointers lead into `samples` and hold only until that tag's list is edited. An unknown tag
// gives an empty result, and find() adds no entry for it.
std::vector<const Json*> FakeHistorian::samples_inside(const std::string& tag, std::optional<double> start_epoch,
                                                       std::optional<double> end_epoch, int limit_per_tag,
                                                       SampleWindow window) const {
    std::vector<const Json*> inside;
    const auto it = samples.find(tag);
    if (it != samples.end()) {
        for (const auto& sample : it->second) {
            // A sample without ts_epoch counts as time 0, so a positive start bound drops it.
            const double at = sample.value("ts_epoch", 0.0);
            // Both bounds are inclusive, and a missing one leaves that side open.
            if (start_epoch && at < *start_epoch) continue;
            if (end_epoch && at > *end_epoch) continue;
            inside.push_back(&sample);
        }
    }
    // A limit of 0 or less keeps nothing; testing the sign first stops a negative value from
    // turning into a huge size_t. With samples at 1 to 5, start 2 and limit 2, four are inside:
    // Newest erases the first two and leaves 4 and 5, Oldest leaves 2 and 3.
    const std::size_t keep = limit_per_tag > 0 ? static_cast<std::size_t>(limit_per_tag) : 0;
    if (inside.size() > keep) {
        if (window == SampleWindow::Newest)
            inside.erase(inside.begin(), inside.end() - static_cast<std::ptrdiff_t>(keep));
        else
            inside.resize(keep);
    }
    return inside;
}

std::map<std::string, std::vector<Json>> FakeHistorian::query_samples(const std::vector<std::string>& tags,
                                                                      std::optional<double> start_epoch,
                                                                      std::optional<double> end_epoch,
                                                                      int limit_per_tag, SampleWindow window) {
    note_sample_query(tags, limit_per_tag, window);
    std::map<std::string, std::vector<Json>> out;
    for (const auto& tag : tags) {
        std::vector<Json> answer;
        for (const Json* sample : samples_inside(tag, start_epoch, end_epoch, limit_per_tag, window))
            answer.push_back(*sample);
        // Each requested tag gets a key, even with no samples. A tag asked for twice has one entry
        // here but two lists in query_sample_points.
        out[tag] = std::move(answer);
    }
    return out;
}

std::vector<std::vector<SamplePoint>> FakeHistorian::query_sample_points(const std::vector<std::string>& tags,
                                                                         std::optional<double> start_epoch,
                                                                         std::optional<double> end_epoch,
                                                                         int limit_per_tag, SampleWindow window) {
    note_sample_query(tags, limit_per_tag, window);
    // Sized up front because answers go by position: out[t] belongs to tags[t] and stays empty
    // when nothing matches.
    std::vector<std::vector<SamplePoint>> out(tags.size());
    for (std::size_t t = 0; t < tags.size(); ++t)
        for (const Json* sample : samples_inside(tags[t], start_epoch, end_epoch, limit_per_tag, window))
            out[t].push_back(SamplePoint::from(*sample));
    return out;
}

// ---- FakeExport / FakeIntegration -------------------------------------------------------

std::optional<std::string> FakeExport::trigger(const std::string& profile_id,
                                               const ExportPathSelector& choose_path,
                                               const std::string& reason) {
    raise_if(raise);
    // Noted before the chooser runs, so a cancelled export counts as a call too.
    calls.push_back({profile_id, reason, static_cast<bool>(choose_path)});
    if (ask_path && choose_path) {
        std::string path = choose_path(Json{{"profile_id", profile_id}}, suggested_name);
        if (path.empty()) return std::nullopt;
        return path;
    }
    return answer;
}

bool FakeIntegration::trigger(const std::string& connector_id, const std::string& reason) {
    raise_if(raise);
    calls.emplace_back(connector_id, reason);
    return answer;
}

// ---- FakeRecipes / FakeMacros / FakePopups ----------------------------------------------

OpResult FakeRecipes::apply(const std::string& recipe_id, const std::optional<std::string>& user_name) {
    raise_if(raise);
    // value_or makes a missing user and an empty user name look alike in the record.
    calls.emplace_back("apply", recipe_id, user_name.value_or(""));
    return answer;
}

OpResult FakeRecipes::capture(const std::string& recipe_id, const std::optional<std::string>& user_name) {
    raise_if(raise);
    calls.emplace_back("capture", recipe_id, user_name.value_or(""));
    return answer;
}

void FakeRecipes::request_manager() { ++manager_requests; }

OpResult FakeMacros::run(const std::string& macro_id, const std::optional<std::string>& user_name,
                         bool system) {
    raise_if(raise);
    calls.emplace_back(macro_id, user_name.value_or(""));
    // Grows in step with `calls`, so the same index gives the flag of that run.
    system_flags.push_back(system);
    return answer;
}

OpResult FakePopups::open(const std::string& screen_name) {
    raise_if(raise);
    opened.push_back(screen_name);
    return open_answer;
}

OpResult FakePopups::close_current() {
    raise_if(raise);
    // Counts each close that doesn't throw, whether or not a popup was opened before.
    ++closes;
    return close_answer;
}

}  // namespace orva::test
