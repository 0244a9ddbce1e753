// The dialog polish on real widgets: field help and the help action, button, button-box and
// tab icons, the clamp with its scrolling body on an 800 x 600 screen, and the scheduling
// (one pending polish per dialog, convergence, no loop without a screen).
#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "tests/designer/polish/polish_support.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

using test::PolishTest;
using test::place_on;
using test::settle;

// QIcon has no comparison of its own, so icons are rendered at one fixed size and compared by
// their pixels.
QImage image_of(const QIcon& ic) { return ic.pixmap(16, 16).toImage(); }

// Two null images compare equal, so without the isNull test a misspelled icon name would match a
// widget that has no icon at all.
bool same_icon(const QIcon& a, const char* name) {
    const QImage want = image_of(icon(name));
    return !want.isNull() && image_of(a) == want;
}

// A small form: "Host:" line edit, "Contraseña:" line edit with its own tooltip, a "Tags:"
// row with a line edit and a button, an unlabelled search line and a "Guardar" button that
// both bring their own tooltips, and a spin box row.
struct FormDialog {
    // The widgets are created without a parent and are adopted by the dialog through its layouts;
    // those of the form are adopted when the form joins the top layout. The raw pointers below are
    // therefore valid for as long as the struct lives, and nothing here deletes them.
    FormDialog() {
        dialog.setWindowTitle(QStringLiteral("Editar dispositivo"));
        auto* top = new QVBoxLayout(&dialog);
        search = new QLineEdit;
        search->setObjectName(QStringLiteral("buscar"));
        search->setToolTip(QStringLiteral("Filtra la lista"));
        top->addWidget(search);
        auto* form = new QFormLayout;
        host = new QLineEdit;
        form->addRow(QStringLiteral("Host:"), host);
        password = new QLineEdit;
        // Set by the dialog itself, so that a test can check that the polish leaves the echo mode
        // as it was.
        password->setEchoMode(QLineEdit::Password);
        password->setToolTip(QStringLiteral("propio"));
        form->addRow(QStringLiteral("Contraseña:"), password);
        // A nested layout as the field of a row: the line edit and the button share one form
        // label, and so one help text.
        auto* row = new QHBoxLayout;
        tags = new QLineEdit;
        pick = new QPushButton(QStringLiteral("Seleccionar TAGs…"));
        row->addWidget(tags);
        row->addWidget(pick);
        form->addRow(QStringLiteral("Tags:"), row);
        spin = new QSpinBox;
        form->addRow(QStringLiteral("Reintentos:"), spin);
        top->addLayout(form);
        save = new QPushButton(QStringLiteral("Guardar"));
        save->setToolTip(QStringLiteral("Guarda ya"));
        top->addWidget(save);
        auto* loose = new QSpinBox;  // unlabelled and unnamed: its inner line edit is Qt's
        top->addWidget(loose);
        // The line edit that Qt creates within the spin box, fetched before any polish so that a
        // test can show it was left alone.
        inner = loose->findChild<QLineEdit*>();
    }
    // Held by value: the dialog and its widgets go at the end of the test's scope, even when an
    // assertion returns early.
    QDialog dialog;
    QLineEdit* search;
    QLineEdit* host;
    QLineEdit* password;
    QLineEdit* tags;
    QPushButton* pick;
    QSpinBox* spin;
    QPushButton* save;
    QLineEdit* inner;
};

using DialogPolish = PolishTest;

// Calls the polish directly, without showing the dialog, so no event or timer is involved. Three
// runs must leave the same state as one: a second help action in the line edit would mean that the
// polish is not repeatable.
TEST_F(DialogPolish, FieldHelpAndOneHelpActionOverThreePolishes) {
    FormDialog f;
    for (int i = 0; i < 3; ++i) polish_dialog(&f.dialog);
    EXPECT_EQ(f.host->toolTip(), help_for(QStringLiteral("Host:")));
    EXPECT_EQ(f.host->whatsThis(), f.host->toolTip());
    EXPECT_EQ(f.host->toolTipDuration(), 12000);
    // The count is what proves that the later runs added nothing; the property checked below is
    // the mark left on an edit that already has its action.
    EXPECT_EQ(f.host->actions().size(), 1);
    EXPECT_EQ(f.host->actions().front()->toolTip(), "Ayuda de este campo");
    EXPECT_TRUE(f.host->property("_orva_help_action_added").toBool());
    // The spin box's own line edit is among the field's widgets: help and the action too.
    QLineEdit* spin_edit = f.spin->findChild<QLineEdit*>();
    ASSERT_NE(spin_edit, nullptr);
    EXPECT_EQ(spin_edit->toolTip(), help_for(QStringLiteral("Reintentos:")));
    EXPECT_EQ(spin_edit->actions().size(), 1);
    // Not a dialog: ignored.
    QWidget plain;
    // Neither call has a result to check: they pass by returning without a crash.
    polish_dialog(&plain);
    polish_dialog(nullptr);
}

// Help from a form label overwrites a tooltip set by the dialog, as "propio" on the password field
// shows. Outside the form, the search line and the save button keep theirs. The dialog is shown
// here, so the polish comes through the filter and not from a direct call.
TEST_F(DialogPolish, FormTooltipsReplaceTheDialogsOwnButLooseOnesStay) {
    FormDialog f;
    place_on(&f.dialog, "s1920");
    f.dialog.show();
    settle();
    EXPECT_EQ(f.password->toolTip(), help_for(QStringLiteral("Contraseña:")));
    EXPECT_EQ(f.password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f.search->toolTip(), "Filtra la lista");
    EXPECT_EQ(f.save->toolTip(), "Guarda ya");
    // The button of a form row takes the field help, not its button description.
    EXPECT_EQ(f.pick->toolTip(), help_for(QStringLiteral("Tags:")));
    // The icon still follows the button's own text, even though its tooltip comes from the label
    // of the row.
    EXPECT_TRUE(same_icon(f.pick->icon(), "browse"));
    // The unnamed spin box's own line edit ("qt_spinbox_lineedit") gets nothing.
    ASSERT_NE(f.inner, nullptr);
    EXPECT_TRUE(f.inner->toolTip().isEmpty());
    EXPECT_TRUE(f.inner->actions().isEmpty());
    EXPECT_TRUE(same_icon(f.dialog.windowIcon(), "devices"));

    // Review picture: the tooltip of "Contraseña" drawn over the dialog.
    QLabel* label = qobject_cast<QLabel*>(
        static_cast<QFormLayout*>(f.dialog.findChild<QFormLayout*>())->labelForField(f.password));
    ASSERT_NE(label, nullptr);
    const QPoint at = f.password->mapToGlobal(QPoint(8, f.password->height() + 4));
    QToolTip::showText(at, f.password->toolTip(), f.password);
    settle();
    QImage picture = f.dialog.grab().toImage();
    // The tooltip is a top-level window of its own, so grabbing the dialog does not include it.
    // Its class is private to Qt, which is why it is looked up by class name.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QTipLabel")) {
            const QImage tip = w->grab().toImage();
            // The canvas grows to hold the tooltip at its offset from the dialog. With the dialog
            // at x 100 and a tooltip 300 wide at x 350, the width must be at least 350 - 100 + 300
            // = 550.
            QImage canvas(std::max(picture.width(), w->x() - f.dialog.x() + tip.width()),
                          std::max(picture.height(), w->y() - f.dialog.y() + tip.height()), QImage::Format_ARGB32);
            canvas.fill(Qt::white);
            QPainter p(&canvas);
            p.drawImage(0, 0, picture);
            p.drawImage(w->pos() - f.dialog.pos(), tip);
            p.end();
            picture = canvas;
        }
    EXPECT_TRUE(test::save_snapshot(picture, "dialogs/polished/polish_form_tooltip"));
    // The tooltip would otherwise stay up as a visible top-level window after the test.
    QToolTip::hideText();
}

TEST_F(DialogPolish, ButtonBoxIconsByTextAndRole) {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Nuevo perfil"));
    auto* top = new QVBoxLayout(&dialog);
    top->addWidget(new QLabel(QStringLiteral("Botones estándar")));
    // The texts of standard buttons come from Qt and not from this test, so the cases below find
    // the buttons by their enum value.
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save |
                                     QDialogButtonBox::Close | QDialogButtonBox::Apply | QDialogButtonBox::Discard);
    top->addWidget(box);
    auto* other = new QPushButton(QStringLiteral("Invertir"));
    // Set before the polish on a button whose text fits no rule, to show that an icon given by the
    // dialog is not cleared.
    other->setIcon(icon("edit"));
    top->addWidget(other);
    place_on(&dialog, "s1920");
    dialog.show();
    settle();
    const std::pair<QDialogButtonBox::StandardButton, const char*> cases[] = {
        {QDialogButtonBox::Ok, "check"},     {QDialogButtonBox::Cancel, "cancel"},
        {QDialogButtonBox::Save, "save_dialog"}, {QDialogButtonBox::Close, "close"},
        {QDialogButtonBox::Apply, "check"},  {QDialogButtonBox::Discard, "delete"},
    };
    for (const auto& [which, name] : cases) {
        SCOPED_TRACE(name);
        QPushButton* b = box->button(which);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(same_icon(b->icon(), name)) << b->text().toStdString();
        EXPECT_EQ(b->iconSize(), QSize(16, 16));
    }
    // Looks for the description within the tooltip, which leaves room for other text or markup
    // around it.
    EXPECT_TRUE(box->button(QDialogButtonBox::Ok)->toolTip().contains("Aplica los cambios y cierra esta ventana."));
    EXPECT_TRUE(same_icon(other->icon(), "edit"));  // its own icon stays
    EXPECT_TRUE(other->toolTip().isEmpty());        // no needle, no tooltip
    EXPECT_TRUE(same_icon(dialog.windowIcon(), "add"));
    test::shot(&dialog, QStringLiteral("polished/polish_buttons_icons"));
}

// A button whose text opens with its own sign gets no rule icon: one plus, not two.
TEST_F(DialogPolish, ButtonTextWithItsOwnSignGetsNoIcon) {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Eventos y acciones"));
    auto* top = new QVBoxLayout(&dialog);
    // A null name means that no icon is expected. "Agregar acción" is listed with and without the
    // sign, so the sign alone makes the difference and not the words.
    const std::pair<const char*, const char*> cases[] = {
        {"＋ Agregar acción", nullptr}, {"＋ Perfil", nullptr}, {"⚡ Momentáneo rápido", nullptr},
        {"Agregar acción", "add"},      {"Eliminar acción", "delete"},
    };
    std::vector<QPushButton*> buttons;
    for (const auto& c : cases) buttons.push_back(new QPushButton(QString::fromUtf8(c.first)));
    for (QPushButton* b : buttons) top->addWidget(b);
    place_on(&dialog, "s1920");
    dialog.show();
    settle();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        // Absence needs its own check: same_icon compares with a named icon and cannot say that
        // there is none.
        if (cases[i].second) EXPECT_TRUE(same_icon(buttons[i]->icon(), cases[i].second));
        else EXPECT_TRUE(buttons[i]->icon().isNull());
    }
    test::shot(&dialog, QStringLiteral("polished/polish_own_sign_buttons"));
}

TEST_F(DialogPolish, TabsGetIconsAndHelp) {
    QDialog dialog;
    auto* top = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("General"));
    tabs->addTab(new QWidget, QStringLiteral("Alarmas"));
    tabs->addTab(new QWidget, QStringLiteral("Mover"));
    // Unlike the icon of a button, one already set on a tab is replaced: the first tab must end up
    // with info, as its text "General" asks.
    tabs->setTabIcon(0, icon("edit"));
    top->addWidget(tabs);
    polish_dialog(&dialog);
    EXPECT_TRUE(same_icon(tabs->tabIcon(0), "info"));
    EXPECT_TRUE(same_icon(tabs->tabIcon(1), "alarms"));
    EXPECT_TRUE(same_icon(tabs->tabIcon(2), "dynamic_move"));
    // A tab has no description table of its own in this check; its tooltip is the field help built
    // from the tab text.
    EXPECT_EQ(tabs->tabToolTip(1), help_for(QStringLiteral("Alarmas")));
}

// Builds a note, a form of the given number of rows, a stretch and a button box placed last, all
// in one top layout. The number of rows sets the height: 40 are too many for the 800 x 600 screen,
// while 3 are used where the height does not matter. The caller owns the dialog.
std::unique_ptr<QDialog> tall_dialog(int rows) {
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(QStringLiteral("Conector MySQL"));
    auto* top = new QVBoxLayout(dialog.get());
    auto* note = new QLabel(QStringLiteral("Campos del conector"));
    top->addWidget(note);
    auto* form = new QFormLayout;
    for (int i = 0; i < rows; ++i) form->addRow(QStringLiteral("Campo %1:").arg(i), new QLineEdit);
    top->addLayout(form, 2);
    top->addStretch(1);
    top->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
    return dialog;
}

// The dialog is polished at least twice, once through its Show event and once directly, and must
// still hold a single scroll area. Wrapping the body again would nest one scroll area in another.
TEST_F(DialogPolish, TallDialogScrollsOnceWithItsButtonsPinned) {
    auto dialog = tall_dialog(40);
    place_on(dialog.get(), "s800");
    dialog->show();
    settle();
    polish_dialog(dialog.get());
    settle();
    const auto scrolls = dialog->findChildren<QScrollArea*>(QStringLiteral("orvaResponsiveDialogScroll"));
    ASSERT_EQ(scrolls.size(), 1);
    EXPECT_EQ(dialog->findChildren<QWidget*>(QStringLiteral("orvaResponsiveDialogBody")).size(), 1);
    EXPECT_TRUE(dialog->property("_orva_responsive_body").toBool());
    auto* box = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    // The box must stay a child of the dialog itself. Inside the scrolling body it would move out
    // of sight along with the fields.
    EXPECT_EQ(box->parentWidget(), dialog.get());
    // The layout now starts with the scroll area and then the button box: the note, form and
    // stretch that came before the box are no longer items of their own here.
    EXPECT_EQ(dialog->layout()->indexOf(box), 1);
    EXPECT_EQ(dialog->layout()->indexOf(scrolls.front()), 0);
    // The form moved into the body, after the note.
    EXPECT_TRUE(scrolls.front()->widget()->isAncestorOf(dialog->findChild<QLineEdit*>()));
    const QRect screen = test::screen_named("s800")->availableGeometry();
    EXPECT_TRUE(screen.contains(dialog->frameGeometry())) << dialog->frameGeometry().x() << ","
                                                          << dialog->frameGeometry().y() << " "
                                                          << dialog->frameGeometry().width() << "x"
                                                          << dialog->frameGeometry().height();
    // The height limit for a 600 high area: 600 less two margins of 15 and another 44.
    EXPECT_LE(dialog->height(), 526);
    for (QAbstractButton* b : box->buttons())
        EXPECT_TRUE(screen.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())));
    test::shot(dialog.get(), QStringLiteral("polished/polished_scroll_800x600"));
}

// A message box with 80 lines would be tall enough to scroll if it were an ordinary dialog. It
// must be marked as handled, yet its own layout must not be wrapped in a scrolling body.
TEST_F(DialogPolish, MessageBoxIsClampedNeverScrolled) {
    QStringList lines;
    for (int i = 0; i < 80; ++i) lines << QStringLiteral("Línea %1 del detalle").arg(i);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Configuración inválida"), lines.join('\n'));
    place_on(&box, "s800");
    box.show();
    settle();
    EXPECT_TRUE(box.property("_orva_dialog_responsive").toBool());
    EXPECT_FALSE(box.property("_orva_responsive_body").toBool());
    EXPECT_EQ(box.findChild<QScrollArea*>(QStringLiteral("orvaResponsiveDialogScroll")), nullptr);
    // Placed inside the area's margins. (A message box fixes its own size again on its next
    // layout request, so its height is not held here.)
    const QRect area = test::screen_named("s800")->availableGeometry();
    // 15 is the margin the clamp uses for an area 600 high. The bottom edge is left out because
    // the height is not held.
    EXPECT_GE(box.frameGeometry().left(), area.left() + 15);
    EXPECT_GE(box.frameGeometry().top(), area.top() + 15);
    EXPECT_LE(box.frameGeometry().right(), area.right() - 15);
}

// A polish changes the dialog, and changes such as newly shown children can schedule another. One
// to three runs are accepted, after which the count must stand still; a count that keeps rising
// would mean that the polish triggers itself.
TEST_F(DialogPolish, ConvergesAfterShowWithNothingPending) {
    auto dialog = tall_dialog(40);
    place_on(dialog.get(), "s800");
    const int before = filter->polishes();
    dialog->show();
    settle(20);
    EXPECT_GE(filter->polishes() - before, 1);
    EXPECT_LE(filter->polishes() - before, 3);
    EXPECT_EQ(filter->pending(), 0);
    const int after = filter->polishes();
    // The second wait gives a polish that rearms itself the chance to show up in the count.
    settle(20);
    EXPECT_EQ(filter->polishes(), after);
}

TEST_F(DialogPolish, DeletedWhilePendingIsSkipped) {
    auto dialog = tall_dialog(3);
    dialog->show();  // the Show event schedules; the timer has not fired
    // The polish waits for the event loop, so right after show() exactly one is pending and none
    // has run for this dialog.
    EXPECT_EQ(filter->pending(), 1);
    const int before = filter->polishes();
    // The dialog goes before the loop runs again. The waiting entry must then be dropped without a
    // polish, since running it would touch a deleted widget.
    dialog.reset();
    settle();
    EXPECT_EQ(filter->polishes(), before);
    EXPECT_EQ(filter->pending(), 0);
}

// A second install must hand back the existing filter. Two filters on the application would each
// see the same events and polish each dialog twice.
TEST_F(DialogPolish, InstalledTwiceGivesOneFilter) {
    EXPECT_EQ(install_dialog_polish(), filter);
    EXPECT_EQ(install_dialog_polish(qApp), filter);
    EXPECT_EQ(qApp->findChildren<DialogPolishFilter*>().size(), 1);
    // The application keeps the pointer in a property as a plain QObject, which is why the value
    // is read in that type.
    EXPECT_EQ(qApp->property("_orva_dialog_polish_filter").value<QObject*>(), filter);
    // family() returns the name that was requested, so this holds on a machine that lacks the font
    // too.
    EXPECT_EQ(QToolTip::font().family(), "Segoe UI");
    EXPECT_EQ(QToolTip::font().pointSize(), 9);
}

// Alternates two screens so that dialogs with different clamps follow each other.
TEST_F(DialogPolish, ThirtyDialogsInARowLeaveNothingBehind) {
    for (int i = 0; i < 30; ++i) {
        FormDialog f;
        place_on(&f.dialog, i % 2 ? "s1366" : "s800");
        f.dialog.show();
        // Only the rounds 0, 3, 6 and so on up to 27 let the polish run. The other 20 dialogs are
        // destroyed right after being shown, while theirs may still be waiting.
        if (i % 3 == 0) settle();
    }
    settle();
    EXPECT_EQ(filter->pending(), 0);
    EXPECT_EQ(qApp->findChildren<DialogPolishFilter*>().size(), 1);
    // Nothing created for a single dialog, such as a timer, may stay behind as a child of the
    // filter, which lives on across dialogs.
    EXPECT_TRUE(filter->findChildren<QObject*>().isEmpty());
}

TEST_F(DialogPolish, MovedDialogRecentresOnATabSwitch) {
    QDialog dialog;
    auto* top = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QLabel(QStringLiteral("uno")), QStringLiteral("General"));
    tabs->addTab(new QLabel(QStringLiteral("dos")), QStringLiteral("Datos"));
    top->addWidget(tabs);
    top->addWidget(new QDialogButtonBox(QDialogButtonBox::Close));
    place_on(&dialog, "s1366");
    dialog.show();
    settle();
    const QPoint centred = dialog.pos();
    const QRect area = test::screen_named("s1366")->availableGeometry();
    EXPECT_TRUE(area.contains(dialog.frameGeometry()));
    dialog.move(area.topLeft() + QPoint(1, 1));
    settle();
    // The move alone must not bring the dialog back: a dialog dragged by the user stays put until
    // something inside it is shown.
    EXPECT_NE(dialog.pos(), centred);
    tabs->setCurrentIndex(1);  // the page becomes visible: a Show event inside the dialog
    settle();
    // The polish started by the new page centres the dialog again at exactly the first position,
    // so the earlier move is lost.
    EXPECT_EQ(dialog.pos(), centred);
}

TEST_F(DialogPolish, NoScreenMarksTheDialogAndDoesNotLoop) {
    // Replaces the source of the screen area with one that reports none, the state in which no
    // clamp can be computed.
    set_dialog_geometry_for_tests([](const QWidget*) { return std::optional<QRect>(); });
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Diagnóstico"));
    auto* top = new QVBoxLayout(&dialog);
    top->addWidget(new QLineEdit);
    top->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel));
    const int before = filter->polishes();
    dialog.show();
    settle(30);
    // The mark is set even though nothing was clamped. The dialog counts as handled, so the polish
    // does not keep trying while there is no screen.
    EXPECT_TRUE(dialog.property("_orva_dialog_responsive").toBool());
    // The same limit as for a dialog on a real screen: the missing area may not cost extra rounds.
    EXPECT_LE(filter->polishes() - before, 3);
    EXPECT_EQ(filter->pending(), 0);
    EXPECT_TRUE(same_icon(dialog.windowIcon(), "test"));  // decorated all the same
    // An empty area counts the same.
    set_dialog_geometry_for_tests([](const QWidget*) { return std::optional<QRect>(QRect(0, 0, 0, 0)); });
    // A direct call on a dialog that is already shown and marked: with an empty area it must not
    // leave another polish waiting.
    polish_dialog(&dialog);
    settle(30);
    EXPECT_EQ(filter->pending(), 0);
}

}  // namespace
}  // namespace orva
