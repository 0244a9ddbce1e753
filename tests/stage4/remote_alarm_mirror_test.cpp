// Remote alarm mirror: the held list (deep copies, non-lists empty it, changed on every
// update) and acknowledgements handed to the link only after the local ALARM_ACK check:
// the edge cases as one table, plus a security engine that fails to answer (refused).
#include "stage4/remote_alarm_mirror.h"

#include <gtest/gtest.h>

#include "core/tag_store.h"
#include "tests/support/fake_engines.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// Drives a RemoteAlarmMirror by hand: update stands for a list arriving from the link, and the two
// callbacks stand for the link taking acknowledgements. The mirror reaches the security engine
// through the tag table, and the answer for ALARM_ACK decides whether a callback runs. An
// acknowledgement leaves the held list as it is until the next update. In this shared list ALM_1
// and ALM_3 are unacknowledged and ALM_2 is not, which decides the denials expected from ack_all.
const Json kList = Json::array({Json{{"alarm_id", "ALM_1"}, {"acked", false}, {"state", "ACTIVE_UNACK"}},
                                Json{{"alarm_id", "ALM_2"}, {"acked", true}, {"state", "ACTIVE_ACK"}},
                                Json{{"alarm_id", "ALM_3"}, {"acked", false}, {"state", "RETURNED_UNACK"}}});

TEST(RemoteAlarmMirror, UpdateHoldsADeepCopyAndAlwaysSignals) {
    TagStore tags;
    RemoteAlarmMirror mirror(nullptr, &tags);
    test::SignalRecorder<> changed(&mirror, &RemoteAlarmMirror::changed);
    EXPECT_EQ(mirror.active_count(), 0);
    mirror.update(kList);
    // The same list again still signals, so the mirror does not compare contents; two updates give
    // a count of 2.
    mirror.update(kList);
    EXPECT_EQ(changed.count(), 2u);
    // All entries count as active, including the acknowledged ALM_2 and the returned ALM_3.
    EXPECT_EQ(mirror.active_count(), 3);
    auto copy = mirror.snapshot();
    // Changing and shortening the snapshot must not reach the list inside the mirror.
    copy[0]["acked"] = true;
    copy.pop_back();
    EXPECT_EQ(mirror.snapshot()[0]["acked"], false);
    EXPECT_EQ(mirror.active_count(), 3);
    mirror.update(Json{{"alarms", kList}});  // not a list
    EXPECT_EQ(mirror.active_count(), 0);
    EXPECT_EQ(changed.count(), 3u);
}

TEST(RemoteAlarmMirror, RevisionMovesWithEveryUpdateOnly) {
    TagStore tags;
    RemoteAlarmMirror mirror(nullptr, &tags);
    const std::uint64_t first = mirror.revision().value();
    // Reading the list must not move the revision.
    mirror.snapshot();
    EXPECT_EQ(mirror.revision(), first);
    mirror.update(kList);
    const std::uint64_t second = mirror.revision().value();
    EXPECT_GT(second, first);
    mirror.ack("ALM_1", "ana");  // handed on; the list shows it only when sent again
    EXPECT_EQ(mirror.revision(), second);
    // Null empties the list, and that is an update like the others, so the revision moves.
    mirror.update(Json(nullptr));
    EXPECT_GT(mirror.revision().value(), second);
}

TEST(RemoteAlarmMirror, AcknowledgementsReachTheLinkOnlyWhenAllowed) {
    struct Case {
        const char* name;
        bool callbacks;
        bool security;       // a security engine on the tag table
        bool enabled;
        bool grants;
        bool raises;         // the engine fails to answer
        std::string alarm_id;
        bool expect_ack;
        bool expect_ack_all;
        std::vector<std::string> denied;  // contexts of ack_all's denials
    };
    // The unknown id shows that ack does not look it up in the held list. With security off, the
    // missing grant is ignored.
    const std::vector<Case> cases = {
        {"no callbacks yet", false, false, true, true, false, "ALM_1", false, false, {}},
        {"unknown id still handed on", true, false, true, true, false, "ALM_99", true, true, {}},
        {"granted", true, true, true, true, false, "ALM_1", true, true, {}},
        {"security off", true, true, false, false, false, "ALM_1", true, true, {}},
        {"refused locally", true, true, true, false, false, "ALM_1", false, false, {"Alarma ALM_1", "Alarma ALM_3"}},
        {"engine fails closed", true, true, true, true, true, "ALM_1", false, false, {"Alarma ALM_1", "Alarma ALM_3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagStore tags;
        test::FakeSecurity security;
        security.enabled = c.enabled;
        if (!c.grants) security.refused_permissions.insert("ALARM_ACK");
        if (c.raises) security.raise = "sin respuesta";
        // Without a security source there is nobody to refuse, so the acknowledgement passes as
        // soon as callbacks exist.
        if (c.security) tags.set_security_source(&security);
        RemoteAlarmMirror mirror(nullptr, &tags);
        mirror.update(kList);
        std::vector<std::pair<std::string, std::string>> acks;
        std::vector<std::string> ack_alls;
        // Without callbacks both calls must return false, even though nothing forbids them.
        if (c.callbacks) {
            mirror.ack_callback = [&](const std::string& id, const std::string& user) { acks.emplace_back(id, user); };
            mirror.ack_all_callback = [&](const std::string& user) { ack_alls.push_back(user); };
        }
        EXPECT_EQ(mirror.ack(c.alarm_id, "ANA"), c.expect_ack);
        EXPECT_EQ(acks.size(), c.expect_ack ? 1u : 0u);
        if (c.expect_ack) {
            EXPECT_EQ(acks[0], (std::pair<std::string, std::string>{c.alarm_id, "ANA"}));
        }
        // Marks where the denials of ack end, so those of ack_all can be read separately.
        const std::size_t denials_after_ack = security.denials.size();
        // A refused ack records one denial; an allowed one, or a mirror without a security engine,
        // records none.
        EXPECT_EQ(denials_after_ack, c.expect_ack || !c.security ? 0u : 1u);
        EXPECT_EQ(mirror.ack_all(), c.expect_ack_all);
        // Called without a user, ack_all passes on OPERADOR, and it makes one call for the whole
        // list rather than one for each alarm.
        EXPECT_EQ(ack_alls, c.expect_ack_all ? std::vector<std::string>{"OPERADOR"} : std::vector<std::string>{});
        std::vector<std::string> contexts;
        for (std::size_t i = denials_after_ack; i < security.denials.size(); ++i) {
            EXPECT_EQ(security.denials[i].first, "ALARM_ACK");
            contexts.push_back(security.denials[i].second);
        }
        // A refused ack_all records one denial for each unacknowledged alarm, in list order: ALM_1
        // and ALM_3, but not ALM_2.
        EXPECT_EQ(contexts, c.denied);
        EXPECT_EQ(mirror.snapshot()[0]["acked"], false);  // no local state change
    }
}

}  // namespace
}  // namespace orva
