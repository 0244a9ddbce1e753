// Alarm history over a real data-services database on a temp file: opens filled with the
// newest 3000 of 3001 events, newest first; filters apply only on "Actualizar"; the export
// writes the last query's rows (golden bytes, header only when empty) and reports a failed
// write; "HISTORY_VIEW" gates the query when a security source is present.
#include <QComboBox>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "stage4/stage4_storage.h"
#include "stage4/ui/alarm_history_dialog.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/fake_engines.h"

namespace orva {
namespace {

// A fake security engine with the engine's session signals.
class SessionSecurity : public test::FakeSecurity {
    Q_OBJECT
public:
    using FakeSecurity::FakeSecurity;
Q_SIGNALS:
    void session_changed();
    // Emitted by a test to end the session while a history dialog is open; the dialog has to drop
    // its rows on it.
    void logout_occurred(const QString& reason);
};

class AlarmHistoryDialogTest : public test::DialogTest {
protected:
    // One more than the dialog's limit of 3000, so exactly the oldest event has to fall out.
    static constexpr int EVENTS = 3001;
    AlarmHistoryDialogTest() : storage(root.file("data/stage4.sqlite")) {
        const char* priorities[] = {"CRITICAL", "HIGH", "MEDIUM", "LOW"};
        const char* types[] = {"ACTIVE", "RETURN", "ACK", "NORMAL"};
        std::vector<Json> events;
        // Priority and event type repeat every four events, the tag every two and the value every
        // three, so the expected results follow from the index.
        for (int i = 0; i < EVENTS; ++i) {
            events.push_back({{"alarm_id", "ALM_" + std::to_string(i % 7)},
                              {"event_type", types[i % 4]},
                              {"ts_epoch", 1700000000.0 + i},
                              {"ts_iso", "T" + std::to_string(100000 + i)},
                              {"name", "Alarma " + std::to_string(i)},
                              {"tag", i % 2 ? "Nivel" : "Motor"},
                              {"priority", priorities[i % 4]},
                              {"message", i == EVENTS - 1 ? "con, \"coma\"" : "m"},
                              {"value", i % 3 ? Json(1.5) : Json(true)},
                              {"quality", "GOOD"},
                              {"user_name", i % 4 == 2 ? "ana" : ""}});
        }
        // All events go in as one batch, which spares 3001 separate writes for each test.
        storage.store_alarm_batch(events, {});
    }
    // Stands before storage because the database path comes from it, and it is destroyed after the
    // storage that keeps its file there.
    test::ScopedDataRoot root;
    Stage4Storage storage;
};

TEST_F(AlarmHistoryDialogTest, OpensFilledNewestFirst) {
    AlarmHistoryDialog dialog(&storage);
    EXPECT_EQ(dialog.windowTitle(), "Histórico de alarmas");
    // The constructor already runs the query; no refresh is needed first.
    ASSERT_EQ(dialog.table()->rowCount(), 3000);
    // Event 3000 gives T103000 at the top. Event 0 is cut off by the limit, so the last row is
    // event 1, T100001.
    EXPECT_EQ(dialog.table()->item(0, 0)->text(), "T" + QString::number(100000 + EVENTS - 1));
    EXPECT_EQ(dialog.table()->item(2999, 0)->text(), "T100001");
    EXPECT_EQ(dialog.table()->item(0, 7)->text(), "con, \"coma\"");
}

TEST_F(AlarmHistoryDialogTest, FiltersApplyOnlyOnRefresh) {
    AlarmHistoryDialog dialog(&storage);
    dialog.priority_choice()->setCurrentText("HIGH");
    EXPECT_EQ(dialog.table()->rowCount(), 3000);  // no re-query on a filter change
    find_button(&dialog, "Actualizar")->click();
    // HIGH falls on the indices 1, 5, 9 up to 2997, which makes 750 events, all among the newest
    // 3000.
    ASSERT_EQ(dialog.table()->rowCount(), 750);
    // ASSERT stops at the first wrong row instead of reporting up to 750 failures.
    for (int r = 0; r < dialog.table()->rowCount(); ++r) ASSERT_EQ(dialog.table()->item(r, 2)->text(), "HIGH");
    EXPECT_EQ(dialog.table()->item(0, 2)->foreground().color(), QColor("#ff8a3d"));
    test::shot(&dialog, "alarm_history_high");
    dialog.event_choice()->setCurrentText("ACK");
    dialog.search()->setText("  Alarma 2 ");
    dialog.rebuild();
    for (const Json& event : dialog.rows()) {
        EXPECT_EQ(event["event_type"], "ACK");
        EXPECT_EQ(event["priority"], "HIGH");
    }
    // These two entries mean no filter. With the search cleared as well, the full 3000 rows
    // return.
    dialog.priority_choice()->setCurrentText("Todas");
    dialog.event_choice()->setCurrentText("Todos");
    dialog.search()->clear();
    dialog.rebuild();
    EXPECT_EQ(dialog.table()->rowCount(), 3000);
}

TEST_F(AlarmHistoryDialogTest, ExportWritesTheLastQuery) {
    AlarmHistoryDialog dialog(&storage);
    // Names end in their index and the highest is 3000, so this text matches a single event.
    dialog.search()->setText("Alarma 3000");
    dialog.rebuild();
    ASSERT_EQ(dialog.rows().size(), 1u);
    // The search field now disagrees with the table. The export must follow the rows already
    // loaded, not the field.
    dialog.search()->setText("nothing matches");  // not re-queried
    const QString path = QString::fromStdString(root.file("out.csv"));
    // Holds one answer for the file chooser. The second export below finds none left, which counts
    // as a cancel.
    prompts.paths = {path};
    find_button(&dialog, "Exportar CSV")->click();
    ASSERT_EQ(prompts.of("save_file").size(), 1u);
    EXPECT_EQ(prompts.of("save_file")[0].title, "Exportar histórico de alarmas");
    EXPECT_EQ(prompts.of("save_file")[0].text, "alarmas_orva.csv");
    EXPECT_EQ(prompts.save_filters.value(0), "CSV (*.csv)");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The golden bytes start with the UTF-8 byte order mark and end each line with CR LF. The
    // message holds a comma and quotes, so it is quoted and its inner quotes are doubled; the
    // boolean is written as True, since 3000 divides by 3.
    EXPECT_EQ(file.readAll(), QByteArray("\xEF\xBB\xBF"
                                         "timestamp,event,priority,name,tag,value,quality,message,user\r\n"
                                         "T103000,ACTIVE,CRITICAL,Alarma 3000,Motor,True,GOOD,\"con, \"\"coma\"\"\",\r\n"));
    EXPECT_TRUE(prompts.of("critical").empty());
    // Cancelled chooser: nothing.
    find_button(&dialog, "Exportar CSV")->click();
    EXPECT_EQ(prompts.of("save_file").size(), 2u);
}

TEST_F(AlarmHistoryDialogTest, EmptyResultExportsTheHeaderAndFailuresAreShown) {
    AlarmHistoryDialog dialog(&storage);
    dialog.search()->setText("nothing matches");
    dialog.rebuild();
    EXPECT_EQ(dialog.table()->rowCount(), 0);
    const QString path = QString::fromStdString(root.file("empty.csv"));
    // The result carries an error text, so no value means the export succeeded.
    EXPECT_FALSE(dialog.export_to(path).has_value());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              QByteArray("\xEF\xBB\xBFtimestamp,event,priority,name,tag,value,quality,message,user\r\n"));
    // Closed because the same QFile is opened again below, and opening an open file fails.
    file.close();
    // The target lies below a regular file, where no file can be created, so the write is certain
    // to fail on any platform.
    prompts.paths = {path + "/below_a_file.csv"};
    dialog.export_csv();
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, "Exportar histórico de alarmas");
    // The wording may come from the system, so only its presence is checked.
    EXPECT_FALSE(prompts.of("critical")[0].text.isEmpty());
    // The failed export must leave the earlier file as it was.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("\xEF\xBB\xBFtimestamp,event,priority,name,tag,value,quality,message,user\r\n"));
}

TEST_F(AlarmHistoryDialogTest, HistoryViewIsRequiredWithASecuritySource) {
    TagStore tags;
    SessionSecurity security;
    // The dialog finds the security source through the tag store. The other tests pass no tag
    // store and therefore query freely.
    tags.set_security_source(&security);
    test::FakeHistorian history;
    history.alarm_history = {{{"ts_iso", "x"}}};
    security.refused_permissions.insert("HISTORY_VIEW");
    AlarmHistoryDialog refused(&history, nullptr, &tags);
    // A refusal stops the query itself; it is not enough to hide the rows afterwards.
    EXPECT_TRUE(history.history_queries.empty());
    EXPECT_EQ(refused.table()->rowCount(), 0);
    ASSERT_EQ(security.denials.size(), 1u);
    EXPECT_EQ(security.denials[0], std::make_pair(std::string("HISTORY_VIEW"), std::string("Histórico de alarmas")));
    find_button(&refused, "Actualizar")->click();  // asked again per command
    EXPECT_EQ(security.denials.size(), 2u);
    EXPECT_TRUE(history.history_queries.empty());
    security.refused_permissions.clear();
    AlarmHistoryDialog allowed(&history, nullptr, &tags);
    // The refused dialog added nothing to this list, so the single query is the one of the allowed
    // dialog.
    ASSERT_EQ(history.history_queries.size(), 1u);
    EXPECT_EQ(history.history_queries[0].limit, 3000);
    EXPECT_EQ(allowed.table()->rowCount(), 1);
    // The session ends: the rows go.
    security.refused_permissions.insert("HISTORY_VIEW");
    // The permission is withdrawn before the signal, so a dialog that queried again on logout
    // would be refused too.
    Q_EMIT security.logout_occurred("IDLE");
    EXPECT_EQ(allowed.table()->rowCount(), 0);
    EXPECT_TRUE(allowed.rows().empty());
}

TEST_F(AlarmHistoryDialogTest, EnterInTheSearchNeitherQueriesNorCloses) {
    test::FakeHistorian history;
    AlarmHistoryDialog dialog(&history);
    // The dialog has to be shown, or isVisible() would be false whether or not Enter closed it.
    dialog.show();
    dialog.search()->setFocus();
    dialog.search()->setText("bomba");
    // In a QDialog, Return in a line edit can reach the default button. Here it must trigger
    // neither a refresh nor a close.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dialog.search(), &press);
    EXPECT_TRUE(dialog.isVisible());
    // The one query is the constructor's.
    EXPECT_EQ(history.history_queries.size(), 1u);
}

TEST_F(AlarmHistoryDialogTest, QueryErrorIsShown) {
    test::FakeHistorian history;
    history.raise = "base de datos bloqueada";
    // The first query fails inside the constructor. The error must end in a message box and leave
    // a usable dialog instead of escaping as an exception.
    AlarmHistoryDialog dialog(&history);
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, "Histórico de alarmas");
    EXPECT_EQ(prompts.of("critical")[0].text, "base de datos bloqueada");
}

}  // namespace
}  // namespace orva

#include "test_alarm_history.moc"
