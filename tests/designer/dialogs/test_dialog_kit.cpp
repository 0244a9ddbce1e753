// The shared dialog kit: viewer CSV bytes and failed writes, the cell text form, keyed
// combos and clamping spins, the permission gate (per-command checks, deny, refresh on the
// session signals, the operator name), secret fields, the slot catch-all, the modal driver.
#include <QApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/tag_store.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "designer/dialogs/permission_gate.h"
#include "designer/dialogs/secret_line_edit.h"
#include "designer/dialogs/viewer_csv.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/fake_engines.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

using test::DialogTest;

// A fake security engine with the engine's session signals.
class SessionSecurity : public test::FakeSecurity {
    Q_OBJECT
public:
    using FakeSecurity::FakeSecurity;
Q_SIGNALS:
    // The gate connects to these signals on the source it is given. After either of them it asks
    // again for every widget bound to it.
    void session_changed();
    // The tests pass a reason such as "IDLE", but the gate's answer depends only on the
    // permissions refused at that moment.
    void logout_occurred(const QString& reason);
};

TEST(DialogScreen, IsTheCommittedFullHdScreen) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    // On a platform with another screen size this fails by itself, which helps to explain odd
    // sizes in other dialog tests.
    EXPECT_EQ(screen->geometry(), QRect(0, 0, 1920, 1080));
}

TEST(ViewerCsv, GoldenBytes) {
    // The cells cover each reason for quoting: a comma, a quote, a line feed and a carriage
    // return. The "ñ" shows that the text is written as UTF-8.
    const QByteArray bytes = viewer_csv_bytes({"a", "b"}, {{"plain", "x,y"}, {"say \"hi\"", "l1\nl2"}, {"cr\r", "ñ"}});
    // The byte order mark has to be a literal of its own: a hex escape takes in every hex digit
    // that follows, so "\xBFa" would be read as one escape. Rows end in CR LF, while the LF inside
    // a cell stays a bare LF.
    EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBF"
                                "a,b\r\n"
                                "plain,\"x,y\"\r\n"
                                "\"say \"\"hi\"\"\",\"l1\nl2\"\r\n"
                                "\"cr\r\",\xC3\xB1\r\n"));
}

TEST(ViewerCsv, HeaderOnlyAndNoFormulaGuard) {
    // "h" is no hex digit, so here the mark and the header can share one literal. With no rows,
    // the header line still gets its line end.
    EXPECT_EQ(viewer_csv_bytes({"h"}, {}), QByteArray("\xEF\xBB\xBFh\r\n"));
    // A cell that begins with "=" is written as it stands, with no quotes and no prefix.
    EXPECT_EQ(viewer_csv_bytes({"h"}, {{"=1+1"}}), QByteArray("\xEF\xBB\xBFh\r\n=1+1\r\n"));
}

TEST(ViewerCsv, FailedWriteIsReportedAndLeavesTheOldFile) {
    test::TempDir dir;
    // A parent that is a plain file: no folder can be opened there, also for root.
    const QString blocker = QString::fromStdString(dir.file("blocker"));
    {
        // The inner block closes the file before the writer is pointed at a path below it.
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    // "blocker" is a plain file, so "blocker/out.csv" can't be created. The writer answers with an
    // error text, and an empty optional means success.
    const auto error = write_viewer_csv(blocker + "/out.csv", {"h"}, {{"v"}});
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
    // A target that is a folder: refused, the folder stays.
    const auto folder_error = write_viewer_csv(QString::fromStdString(dir.path()), {"h"}, {});
    EXPECT_TRUE(folder_error.has_value());
    QFile old(blocker);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The failed attempt went through this very path, so its content must still be what was there
    // before.
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    // A good write replaces the file whole.
    EXPECT_FALSE(write_viewer_csv(blocker, {"h"}, {{"v"}}).has_value());
    QFile fresh(blocker);
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    // Nothing of "old" remains, neither in front of the new bytes nor after them.
    EXPECT_EQ(fresh.readAll(), QByteArray("\xEF\xBB\xBFh\r\nv\r\n"));
}

TEST(CellText, OneTextFormForValues) {
    // Reals keep a decimal part, so 3.0 and 1 stay distinguishable. Very large reals use the
    // exponent form without ".0", booleans are capitalised words, and null is an empty cell.
    const std::vector<std::pair<Json, QString>> cases{
        {Json(3.0), "3.0"}, {Json(2.5), "2.5"}, {Json(1), "1"}, {Json(true), "True"},
        {Json(false), "False"}, {Json("abc"), "abc"}, {Json(nullptr), ""}, {Json(1e16), "1e+16"}};
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(cell_text(value), text);
    }
    EXPECT_EQ(field_cell_text(Json{{"a", 1.0}}, "a"), "1.0");
    // An absent field reads like null, so rows with different keys can share the same columns.
    EXPECT_EQ(field_cell_text(Json{{"a", 1.0}}, "b"), "");
}

TEST(FormKit, KeyedComboAndClampingSpins) {
    KeyedCombo combo;
    combo.add_keyed("Uno", "ONE");
    combo.add_keyed("Dos", "TWO");
    combo.select_key("TWO");
    EXPECT_EQ(combo.current_key(), "TWO");
    combo.select_key("MISSING");
    // An unknown key falls back to the first entry. The earlier choice "TWO" is not kept.
    EXPECT_EQ(combo.current_key(), "ONE");
    // The helper hands back a spin box without a parent, so the test has to own it. The start
    // value 500 lies above the range and is pulled to 100.
    std::unique_ptr<QSpinBox> spin(int_spin(0, 100, 500));
    EXPECT_EQ(spin->value(), 100);
    // The range is ±1e12 with 6 decimals, so a start value of 5e12 ends at the upper bound.
    std::unique_ptr<QDoubleSpinBox> real(real_spin(-1e12, 1e12, 6, 5e12));
    EXPECT_DOUBLE_EQ(real->value(), 1e12);
}

TEST_F(DialogTest, GuardedShowsTheErrorInACriticalBox) {
    // The exception must not leave guarded, or the test would end here. It becomes one message box
    // with the given title and the error's text.
    guarded(nullptr, "Operación", [] { throw Error("Falló."); });
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].kind, "critical");
    EXPECT_EQ(prompts.calls[0].title, "Operación");
    EXPECT_EQ(prompts.calls[0].text, "Falló.");
}

TEST(PermissionGate, WithoutSourceEverythingIsAllowed) {
    TagStore tags;
    // The tag table has no security source yet, and the gate then allows everything and names a
    // fixed operator. A null table gives the same answers.
    PermissionGate gate(&tags);
    EXPECT_TRUE(gate.can("HISTORY_VIEW"));
    EXPECT_TRUE(gate.check("HISTORY_VIEW", "x"));
    EXPECT_EQ(gate.userName(), "OPERADOR");
    PermissionGate no_table(nullptr);
    EXPECT_TRUE(no_table.can("X"));
    EXPECT_EQ(no_table.userName(), "OPERADOR");
}

TEST(PermissionGate, AsksPerCommandDeniesAndFailsClosed) {
    TagStore tags;
    SessionSecurity security;
    tags.set_security_source(&security);
    tags.set_current_user(std::string("ana"));
    PermissionGate gate(&tags);
    EXPECT_EQ(gate.userName(), "ana");
    EXPECT_TRUE(gate.check("ALARM_ACK", "Alarmas"));
    // The same permission was granted two lines above, so the next check shows that the gate asks
    // the source again each time.
    security.refused_permissions.insert("ALARM_ACK");
    EXPECT_FALSE(gate.check("ALARM_ACK", "Alarmas"));
    // The granted check left no entry. Only the refused one is reported, together with the place
    // it was asked from.
    ASSERT_EQ(security.denials.size(), 1u);
    EXPECT_EQ(security.denials[0], std::make_pair(std::string("ALARM_ACK"), std::string("Alarmas")));
    security.raise = "caído";
    // "OTHER" was never refused. The answer is still no, because a source that fails to answer
    // counts as a refusal.
    EXPECT_FALSE(gate.can("OTHER"));
}

TEST(PermissionGate, BoundWidgetsFollowTheSessionSignals) {
    TagStore tags;
    SessionSecurity security;
    tags.set_security_source(&security);
    PermissionGate gate(&tags);
    QPushButton button;
    gate.bind(&button, "RUNTIME_CONTROL");
    // bind applies the current answer at once, without waiting for a signal.
    EXPECT_TRUE(button.isEnabled());
    security.refused_permissions.insert("RUNTIME_CONTROL");
    // The refusal was added after bind, so the button can only change because this signal makes
    // the gate ask again.
    Q_EMIT security.logout_occurred("IDLE");
    EXPECT_FALSE(button.isEnabled());
    security.refused_permissions.clear();
    Q_EMIT security.session_changed();
    EXPECT_TRUE(button.isEnabled());
}

TEST(PermissionGate, AGivenSourceWinsOverTheTable) {
    TagStore tags;
    SessionSecurity table_security;
    tags.set_security_source(&table_security);
    SessionSecurity given;
    given.refused_permissions.insert("RECIPE_EDIT");
    PermissionGate gate(&tags, &given, nullptr);
    QPushButton button;
    gate.bind(&button, "RECIPE_EDIT");
    EXPECT_FALSE(button.isEnabled());
    EXPECT_FALSE(gate.check("RECIPE_EDIT", "Gestor de recetas"));
    // bind also met the refusal, yet there is a single entry: disabling a widget is not reported
    // as a denial, only a refused check is.
    EXPECT_EQ(given.denials.size(), 1u);
    EXPECT_TRUE(table_security.denials.empty());
    given.refused_permissions.clear();
    Q_EMIT given.session_changed();
    EXPECT_TRUE(button.isEnabled());
    // An explicit null source is not the same as leaving the argument out. The gate does not fall
    // back to the table's source, so the refusal added on the next line has no effect.
    PermissionGate none(&tags, nullptr, nullptr);  // none given: everything allowed
    table_security.refused_permissions.insert("X");
    EXPECT_TRUE(none.can("X"));
}

TEST(SecretLineEdit, IsMaskedMarkedAndUntrimmed) {
    SecretLineEdit edit;
    EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
    EXPECT_TRUE(edit.property("orva_secret").toBool());
    EXPECT_EQ(edit.completer(), nullptr);
    edit.setText(" pw ");
    // Spaces can be part of a password, so unlike the name in the tag form this text must come
    // back untouched.
    EXPECT_EQ(edit.text(), " pw ");
}

TEST(ModalDriver, RunsTheStepOnTheNestedModal) {
    QDialog dialog;
    QString seen;
    // The driver has to exist before exec, which blocks until the dialog closes. The step runs
    // from inside that call, so it also sees the title set after this line.
    ModalDriver driver([&](QWidget* modal) {
        seen = modal->windowTitle();
        qobject_cast<QDialog*>(modal)->accept();
    });
    dialog.setWindowTitle("Anidado");
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(driver.fired());
    EXPECT_EQ(seen, "Anidado");
}

}  // namespace
}  // namespace orva

#include "test_dialog_kit.moc"
