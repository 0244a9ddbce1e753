// The runtime style sheet on the dark background. Proves:
// - from the sheet's own colours: text at least 4.5:1 and control edges at least 3:1 against
//   what lies behind them, disabled text readable and unlike enabled text;
// - on real widgets drawn with the sheet: an unchecked check box shows its edge, a disabled
//   tool button is drawn in another colour than an enabled one;
// - Qt's standard buttons read Spanish once Qt's catalogue is installed;
// - review PNGs (snapshots/runtime_style_*.png) of the controls, the keypad, the keyboard and
//   the login dialog as the runtime draws them.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "designer/translations.h"
#include "runtime/keyboard/virtual_keyboard.h"
#include "runtime/window/runtime_style.h"
#include "stage5/ui/login_dialogs.h"
#include "tests/support/data_root.h"
#include "tests/support/gui/contrast.h"
#include "tests/support/gui/snapshots.h"

namespace orva::window_tests {
namespace {

// The value of `property` in the block whose selector list names `selector` exactly.
QColor sheet_colour(const QString& selector, const QString& property) {
    // Group 1 takes everything between the previous closing brace and the next opening one, and
    // group 2 takes the body, so neither may contain braces. The object is static so the pattern
    // is compiled once for the many lookups the tests make.
    static const QRegularExpression block(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    const QString sheet = QString::fromUtf8(RUNTIME_QSS);
    // Blocks are read from top to bottom and the first one that holds both the selector and the
    // property wins. A block that names the selector but lacks the property is passed over and the
    // search goes on, so cascading and later overrides are not modelled.
    for (auto it = block.globalMatch(sheet); it.hasNext();) {
        const auto m = it.next();
        const QStringList selectors = m.captured(1).split(',', Qt::SkipEmptyParts);
        bool named = false;
        // The comparison covers the whole trimmed entry: "QWidget" does not match
        // "QWidget:disabled", while in a list such as "QLineEdit, QSpinBox" either name matches.
        for (const QString& s : selectors) named = named || s.trimmed() == selector;
        if (!named) continue;
        for (const QString& line : m.captured(2).split(';')) {
            const int colon = line.indexOf(':');
            // Property names must match in full, so "border" skips "border-radius" and
            // "background" skips "background-color". Pieces without a colon, such as the blank
            // rest after the last semicolon, are skipped too.
            if (colon < 0 || line.left(colon).trimmed() != property) continue;
            QString value = line.mid(colon + 1).trimmed();
            value = value.split(' ').last();  // "1px solid #6b7886" -> "#6b7886"
            return QColor(value);
        }
    }
    // An invalid QColor marks "not found". Callers must test isValid() before they compute with
    // the result.
    return {};
}

using test::contrast;
using test::luminance;

// Sets the sheet on the whole application for one test and clears it afterwards, so tests that run
// later start unstyled. A QApplication must already exist. The root member is built before SetUp
// and destroyed after TearDown, so it covers the whole test body.
class RuntimeStyle : public ::testing::Test {
protected:
    void SetUp() override { qApp->setStyleSheet(QString::fromUtf8(RUNTIME_QSS)); }
    void TearDown() override { qApp->setStyleSheet(QString()); }
    test::ScopedDataRoot root;
};

// Works on the sheet's text alone and creates no widgets, so it needs no fixture.
TEST(RuntimeStyleColours, TextAndEdgesHaveEnoughContrast) {
    const QString W = QStringLiteral("QWidget");
    // Foreground and background each have their own selector because an edge borders on two
    // surfaces: the check box edge is measured against the QWidget background outside it and
    // against the indicator's own background inside it.
    const struct {
        const char* what;
        QString fg_selector, fg_property, bg_selector, bg_property;
        double minimum;
    } cases[] = {
        {"text", W, "color", W, "background", 4.5},
        {"disabled text", "QWidget:disabled", "color", W, "background", 4.5},
        {"button text", "QPushButton", "color", "QPushButton", "background", 4.5},
        {"disabled button text", "QPushButton:disabled", "color", "QPushButton:disabled", "background", 4.5},
        {"tool tip", "QToolTip", "color", "QToolTip", "background", 4.5},
        {"header text", "QHeaderView::section", "color", "QHeaderView::section", "background", 4.5},
        {"tab text", "QTabBar::tab", "color", "QTabBar::tab", "background", 4.5},
        {"check box edge", "QCheckBox::indicator", "border", W, "background", 3.0},
        {"check box edge inside", "QCheckBox::indicator", "border", "QCheckBox::indicator", "background", 3.0},
        {"radio edge", "QRadioButton::indicator", "border", W, "background", 3.0},
        {"checked box", "QCheckBox::indicator:checked", "background", W, "background", 3.0},
        {"field edge", "QLineEdit", "border", W, "background", 3.0},
        {"field edge inside", "QLineEdit", "border", "QLineEdit", "background", 3.0},
        {"focused field edge", "QLineEdit:focus", "border", "QLineEdit", "background", 3.0},
        {"tool button hover edge", "QToolButton:hover", "border", "QToolBar", "background", 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QColor fg = sheet_colour(c.fg_selector, c.fg_property);
        const QColor bg = sheet_colour(c.bg_selector, c.bg_property);
        // A missing colour ends the whole test here, since a ratio computed from an invalid colour
        // would mean nothing. A low ratio below is only an EXPECT, so the remaining rows still get
        // reported.
        ASSERT_TRUE(fg.isValid() && bg.isValid());
        EXPECT_GE(contrast(fg, bg), c.minimum) << fg.name().toStdString() << " on " << bg.name().toStdString();
    }
    // Disabled text is readable but plainly not the enabled colour.
    EXPECT_GE(contrast(sheet_colour(W, "color"), sheet_colour("QWidget:disabled", "color")), 2.0);
    // Two missing colours would also compare equal, but the loop has already asserted that the
    // QWidget:disabled colour exists, so equality here means that the tool button has a real
    // colour of its own.
    EXPECT_EQ(sheet_colour("QToolButton:disabled", "color"), sheet_colour("QWidget:disabled", "color"));
}

// The darkest and lightest pixel of a rectangle of the picture.
std::pair<QColor, QColor> extremes(const QImage& image, const QRect& area) {
    // Each result starts at the opposite end of the scale so that real pixels replace it. An empty
    // rectangle leaves the pair inverted, white as darkest and black as lightest, so callers need
    // a valid area.
    QColor dark(Qt::white), light(Qt::black);
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (luminance(c) < luminance(dark)) dark = c;
            if (luminance(c) > luminance(light)) light = c;
        }
    return {dark, light};
}

TEST_F(RuntimeStyle, UncheckedBoxShowsItsEdgeAndDisabledToolButtonsLookDisabled) {
    QWidget panel;
    auto* top = new QVBoxLayout(&panel);
    auto* box = new QCheckBox(QStringLiteral("Mostrar contraseña"));
    top->addWidget(box);
    // The layout makes the panel the parent of this stack object. It must be declared after the
    // panel so that it is destroyed first and detaches itself; in the other order the panel would
    // delete it as a child.
    QToolBar bar;
    top->addWidget(&bar);
    QAction* on = bar.addAction(QStringLiteral("Diagnóstico"));
    // Both actions carry the same text, so a difference in their lightest pixel comes from the
    // enabled state and not from the letters.
    QAction* off = bar.addAction(QStringLiteral("Diagnóstico"));
    off->setEnabled(false);
    panel.resize(360, 140);
    panel.show();
    QApplication::processEvents();
    // Widget coordinates are used below as pixel positions in this image, which holds at a device
    // pixel ratio of 1.
    const QImage shot = panel.grab().toImage();

    QStyleOptionButton option;
    option.initFrom(box);
    // The style answers in the check box's own coordinates. Adding pos() turns them into panel
    // coordinates because the box is a direct child of the panel.
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(box->pos());
    ASSERT_TRUE(indicator.isValid());
    const auto [dark, light] = extremes(shot, indicator);
    EXPECT_GE(contrast(light, dark), 3.0) << light.name().toStdString() << " / " << dark.name().toStdString();

    // On a dark background the text is the lightest thing in a button, so the second value of the
    // pair stands for its text colour. mapTo is needed because the button sits inside the tool
    // bar, not directly in the panel.
    const auto ink = [&](QAction* action) {
        QWidget* button = bar.widgetForAction(action);
        return extremes(shot, QRect(button->mapTo(&panel, QPoint(0, 0)), button->size())).second;
    };
    EXPECT_GE(contrast(ink(on), ink(off)), 2.0) << ink(on).name().toStdString() << " / " << ink(off).name().toStdString();
    test::save_snapshot(&panel, QStringLiteral("runtime_style_check_and_toolbar"));
}

TEST(RuntimeTranslations, StandardButtonsReadSpanish) {
    // The catalogue has to be in place before the box is built, because the buttons take their
    // texts when they are created.
    ASSERT_TRUE(install_qt_translations()) << "qtbase_es missing (qt6-translations-l10n)";
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::Close | QDialogButtonBox::Save);
    const std::pair<QDialogButtonBox::StandardButton, const char*> cases[] = {
        {QDialogButtonBox::Ok, "Aceptar"},  {QDialogButtonBox::Cancel, "Cancelar"}, {QDialogButtonBox::Yes, "S"},
        {QDialogButtonBox::Close, "Cerrar"}, {QDialogButtonBox::Save, "Guardar"},
    };
    for (const auto& [which, word] : cases) {
        // The mnemonic marker is removed first, so "&Guardar" compares as "Guardar". Only the
        // start is compared, which lets "S" accept the accented Spanish yes.
        const QString text = box.button(which)->text().remove('&');
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(word)));
    }
}

// Review pictures: the controls of the operator dialogs, keypad, keyboard and login.
TEST_F(RuntimeStyle, ReviewPictures) {
    // The result is not checked: without the catalogue the pictures are still drawn, only with
    // untranslated buttons.
    install_qt_translations();
    QWidget panel;
    auto* top = new QVBoxLayout(&panel);
    auto* row = new QHBoxLayout;
    auto* unchecked = new QCheckBox(QStringLiteral("Rollback best-effort"));
    auto* checked = new QCheckBox(QStringLiteral("Verificar tras escribir"));
    checked->setChecked(true);
    auto* disabled = new QCheckBox(QStringLiteral("Deshabilitado"));
    disabled->setEnabled(false);
    auto* radio = new QRadioButton(QStringLiteral("Periódico"));
    radio->setChecked(true);
    // The list type is spelled out because the pointers have different classes. Both radio buttons
    // end up under the same parent and exclude each other, so the second stays unchecked and the
    // picture shows both states.
    for (QWidget* w : std::initializer_list<QWidget*>{unchecked, checked, disabled, radio, new QRadioButton("Cambio")})
        row->addWidget(w);
    top->addLayout(row);
    auto* fields = new QHBoxLayout;
    fields->addWidget(new QLineEdit(QStringLiteral("Bomba_Marcha")));
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("HIGH"), QStringLiteral("LOW")});
    fields->addWidget(combo);
    auto* spin = new QSpinBox;
    // 42 lies within QSpinBox's default range of 0 to 99; a larger value would be clamped.
    spin->setValue(42);
    fields->addWidget(spin);
    auto* off_field = new QLineEdit(QStringLiteral("solo lectura"));
    off_field->setEnabled(false);
    fields->addWidget(off_field);
    top->addLayout(fields);
    auto* bar = new QToolBar;
    bar->addAction(QStringLiteral("Online"));
    bar->addAction(QStringLiteral("Stop"))->setEnabled(false);
    bar->addAction(QStringLiteral("Diagnóstico"));
    top->addWidget(bar);
    auto* table = new QTableWidget(3, 4);
    table->setHorizontalHeaderLabels({"TAG", "Valor", "Quality", "Timestamp"});
    table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Nivel_Tanque")));
    table->setItem(0, 1, new QTableWidgetItem(QStringLiteral("42.5")));
    table->setItem(0, 2, new QTableWidgetItem(QStringLiteral("GOOD")));
    table->setAlternatingRowColors(true);
    top->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setEnabled(false);
    top->addWidget(buttons);
    panel.resize(760, 380);
    EXPECT_TRUE(test::save_snapshot(&panel, QStringLiteral("runtime_style_controls")));

    KeyboardOptions numeric;
    numeric.mode = "numeric";
    numeric.value = "12.5";
    numeric.decimals = 1;
    // The dialogs are constructed but never run with exec(), which would block the test waiting
    // for input.
    OrvaVirtualKeyboardDialog keypad(numeric);
    EXPECT_TRUE(test::save_snapshot(&keypad, QStringLiteral("runtime_style_keypad")));
    KeyboardOptions alpha;
    alpha.title = "Usuario";
    alpha.value = "operador";
    OrvaVirtualKeyboardDialog keyboard(alpha);
    EXPECT_TRUE(test::save_snapshot(&keyboard, QStringLiteral("runtime_style_keyboard")));
    LoginDialog login(nullptr);
    EXPECT_TRUE(test::save_snapshot(&login, QStringLiteral("runtime_style_login")));
}

}  // namespace
}  // namespace orva::window_tests
