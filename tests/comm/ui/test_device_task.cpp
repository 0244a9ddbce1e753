// DeviceTask and TagImporter: outcome and progress delivered on the GUI thread, cancel with
// the abort hook, a task destroyed mid-job (late answer dropped, the job ends alone), the
// thread name; the name forms, first free name and address dedupe of the importer.
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "comm/ui/device_task.h"
#include "comm/ui/tag_importer.h"
#include "core/tag_store.h"
#include "tests/comm/ui/pump.h"

namespace orva {
namespace {

// Runs small jobs on a DeviceTask worker and pumps the event loop until the callbacks have written
// their results, then puts names and addresses through TagImporter against a real TagStore. Values
// written or polled by a job are atomics, since the job runs on the worker, while the callbacks
// write plain locals on the test's own thread. Each task test ends its jobs with wait_idle, so no
// worker still holds a reference to a local when the test returns.
TEST(DeviceTask, DeliversProgressAndResultOnTheGuiThread) {
    QThread* gui = QThread::currentThread();
    std::atomic<bool> named{false};
    DeviceTask task(QStringLiteral("ORVA-S7-scan"), [&named](DeviceTaskControl& control) -> std::any {
        named = QThread::currentThread()->objectName() == QStringLiteral("ORVA-S7-scan");
        control.progress(0.5, QStringLiteral("mitad"));
        return 42;
    });
    std::vector<QString> messages;
    int result = 0;
    bool on_gui = false;
    task.on_progress = [&](double, const QString& m) { messages.push_back(m); };
    task.on_finished = [&](const std::any& r) {
        result = std::any_cast<int>(r);
        on_gui = QThread::currentThread() == gui;
    };
    task.start();
    // The job returns 42 and result starts at 0, so a non-zero value means on_finished has run.
    // Nothing is delivered unless the loop is pumped.
    ASSERT_TRUE(test::pump_until([&] { return result != 0; }));
    EXPECT_TRUE(on_gui);
    EXPECT_TRUE(named);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QStringLiteral("mitad"));
    EXPECT_FALSE(task.busy());
    EXPECT_TRUE(DeviceTask::wait_idle(5000));
}

TEST(DeviceTask, ErrorsAndCancelWithTheAbortHook) {
    {
        DeviceTask task(QStringLiteral("t"), [](DeviceTaskControl&) -> std::any { throw std::runtime_error("falló"); });
        // The "-" marker lets even an empty error text end the wait, and cancelled starts true so
        // that the false checked below has to come from the callback.
        QString error = QStringLiteral("-");
        bool cancelled = true;
        task.on_failed = [&](const QString& e, bool c) { error = e, cancelled = c; };
        task.start();
        ASSERT_TRUE(test::pump_until([&] { return error != QStringLiteral("-"); }));
        EXPECT_EQ(error, QStringLiteral("falló"));
        EXPECT_FALSE(cancelled);
    }
    std::atomic<int> aborts{0};
    DeviceTask task(QStringLiteral("t"), [&aborts](DeviceTaskControl& control) -> std::any {
        control.set_abort([&aborts] { ++aborts; });
        while (!control.cancelled()) QThread::msleep(2);
        // Withdraws the hook before the job returns, which leaves the one call made by cancel as
        // the expected count.
        control.set_abort(nullptr);
        return 1;
    });
    bool cancelled = false, finished = false;
    task.on_failed = [&](const QString&, bool c) { cancelled = c; };
    task.on_finished = [&](const std::any&) { finished = true; };
    task.start();
    EXPECT_TRUE(task.busy());
    task.cancel();
    ASSERT_TRUE(test::pump_until([&] { return cancelled; }));
    EXPECT_FALSE(finished);  // a cancelled job's result is dropped
    EXPECT_EQ(aborts.load(), 1);
    EXPECT_TRUE(DeviceTask::wait_idle(5000));
}

TEST(DeviceTask, DestroyedMidJobDropsTheLateAnswer) {
    // Declared outside the block because the job goes on polling it after the task object is gone.
    std::atomic<bool> release{false};
    bool delivered = false;
    {
        DeviceTask task(QStringLiteral("t"), [&release](DeviceTaskControl& control) -> std::any {
            while (!release) QThread::msleep(2);
            control.progress(1.0, QStringLiteral("tarde"));
            return 1;
        });
        task.on_finished = [&](const std::any&) { delivered = true; };
        task.on_progress = [&](double, const QString&) { delivered = true; };
        task.start();
        // The job polls release and never asks control.cancelled(), so 50 ms pass and the call
        // reports false.
        EXPECT_FALSE(task.cancel_and_wait(50));  // the job ignores the flag: the wait is bounded
    }
    // The task is already destroyed here, so both the progress report and the return value come
    // too late.
    release = true;
    EXPECT_TRUE(DeviceTask::wait_idle(5000));
    // A condition that never holds turns the pump into a fixed 100 ms of event handling, enough
    // for a stray delivery to show up.
    test::pump_until([] { return false; }, 100);
    EXPECT_FALSE(delivered);
}

TEST(TagImporter, NameForms) {
    // One input with its three name forms. "VW100:INT" keeps its colon in the browse and Kepware
    // forms and becomes "VW100_INT" for S7; "/a/b/" loses its edge separators in the first two and
    // stays whole for Kepware, which replaces just the blanks.
    struct Case {
        std::string in, browse, s7, kepware;
    } cases[] = {
        {"Line 1/Temp", "Line_1.Temp", "Line_1.Temp", "Line_1/Temp"},
        {"/a/b/", "a.b", "a.b", "/a/b/"},
        {"VW100:INT", "VW100:INT", "VW100_INT", "VW100:INT"},
        {"V100.3", "V100.3", "V100.3", "V100.3"},
        {"..x..", "x", "x", "..x.."},
        {"Channel 1.Dev.Tag 1", "Channel_1.Dev.Tag_1", "Channel_1.Dev.Tag_1", "Channel_1.Dev.Tag_1"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(browse_tag_name(c.in), c.browse);
        EXPECT_EQ(s7_tag_name(c.in), c.s7);
        EXPECT_EQ(kepware_tag_name(c.in), c.kepware);
    }
}

TEST(TagImporter, FirstFreeNameCountsAndDedupe) {
    TagStore tags;
    ASSERT_TRUE(tags.add("T", "HR:0", "INT", "MODBUS_TCP", 0, "", "D1"));
    ASSERT_TRUE(tags.add("T_2", "HR:9", "INT", "MODBUS_TCP", 0, "", "D1"));
    TagImporter plain(tags);
    // T and T_2 are taken, so the count moves on to T_3; the free name U comes back without a
    // suffix.
    EXPECT_EQ(plain.unique_name("T"), "T_3");
    EXPECT_EQ(plain.unique_name("U"), "U");
    TagImporter::Tag tag{"T", "HR:0", "INT", "MODBUS_TCP", "", "D1", 500, true};
    EXPECT_EQ(plain.add(tag), "T_3");  // no dedupe: same address again
    EXPECT_EQ(plain.created(), 1);

    // The store now holds T, T_2 and T_3, so the next suffix is 4.
    TagImporter dedupe(tags, true);
    tag.driver = "modbus_tcp";  // the driver compares upper-cased
    EXPECT_EQ(dedupe.add(tag), "");
    tag.address = "HR:1";
    tag.driver = "MODBUS_TCP";
    EXPECT_EQ(dedupe.add(tag), "T_4");
    EXPECT_EQ(dedupe.add(tag), "");  // the same address twice in one import
    // HR:1 is already taken for D1, but the device is part of the comparison, so D2 gets its own
    // tag.
    tag.device_id = "D2";
    EXPECT_EQ(dedupe.add(tag), "T_5");  // another device
    tag.base_name = "";
    tag.address = "HR:7";
    // HR:7 is new, so dedupe lets it through and the empty name is what stops it. The return value
    // is the same "" as for a skip; the counters tell the two apart.
    EXPECT_EQ(dedupe.add(tag), "");  // refused by the table: not counted
    EXPECT_EQ(dedupe.created(), 2);
    // The two skips are HR:0 with the lower-case driver and the repeated HR:1.
    EXPECT_EQ(dedupe.skipped(), 2);
}

}  // namespace
}  // namespace orva
