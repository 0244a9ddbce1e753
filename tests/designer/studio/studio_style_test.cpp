// Studio style sheet on real widgets (offscreen):
// - apply_app_theme sets Fusion and APP_QSS;
// - a style board of every widget kind, grabbed: centre colours of the window, plain,
//   ribbon and "edge_x" tool bars, primary, run, stop, checked and disabled buttons,
//   inputs, views, tabs, group box, progress chunk and status bar;
// - object-name hooks reach their widgets (ribbon group label, dock title, coloured buttons);
// - a dialog made after the theme is styled without further calls;
// - spin boxes (whole, real, time, disabled) have up and down buttons of a usable size with an
//   arrow drawn in each, combo boxes (plain, editable, disabled) an arrow in their drop-down,
//   a tab bar's scroll buttons theirs, on a board and on every page of the properties panel
//   (review PNGs of both).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGraphicsScene>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>
#include <functional>
#include <unordered_map>

#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/panels/properties_panel.h"
#include "designer/studio/studio_style.h"
#include "tests/designer/studio/studio_test_env.h"
#include "widgets/model/widget_registry.h"

namespace orva {
namespace {

// QColor built from a QRgb ignores alpha, so comparisons by name() see red, green and blue only.
// The point must lie inside the image.
QColor pixel_at(const QImage& image, QPoint at) { return QColor(image.pixel(at)); }

// Colour at a point of a widget inside the grabbed window picture.
QColor sample(const QImage& shot, QWidget* window, QWidget* widget, QPoint local) {
    // Widget positions are in logical pixels and the picture in device pixels, hence the factor:
    // at a ratio of 2 the point (5, 10) is read at (10, 20). mapTo needs `window` to be an
    // ancestor of `widget`.
    return pixel_at(shot, widget->mapTo(window, local) * shot.devicePixelRatio());
}

// A sub-control's rectangle as the application's style (the sheet over Fusion) places it.
QRect spin_part(QAbstractSpinBox* spin, QStyle::SubControl part) {
    // The option is filled by hand because the widget's own initStyleOption is protected. Frame
    // and button symbols are copied since they can change where the style puts the parts.
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.rect = spin->rect();
    option.frame = spin->hasFrame();
    option.buttonSymbols = spin->buttonSymbols();
    option.subControls = QStyle::SC_All;
    // Both steps are declared possible whatever the value is, so a box standing at its minimum is
    // measured like the others.
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    // The widget is passed along so that a style sheet can match its rules to it; the rectangle
    // comes back in the spin box's own coordinates.
    return spin->style()->subControlRect(QStyle::CC_SpinBox, &option, part, spin);
}

// Works like spin_part, with the editable flag added because an editable combo box can be laid out
// differently. The result is the drop-down button's area, not the outline of the mark drawn in it.
QRect combo_arrow(QComboBox* combo) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.rect = combo->rect();
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.subControls = QStyle::SC_All;
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
}

// The box stays null, with width and height 0, until a pixel is counted, so a button without a
// mark also fails the size checks in expect_arrow.
struct Ink {
    int pixels = 0;
    QRect box;
};

// The pixels of `area` that stand out from its most common colour (the button's face).
Ink ink_in(const QImage& image, const QRect& area) {
    // First pass: count exact colours. QRect's right() and bottom() are the last column and row
    // inside it, hence the <= in the loops; an empty area runs no turn and ends with no ink.
    std::unordered_map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    // The face is taken to be the colour with the highest count, so the mark must cover less of
    // the area than its background does. On a tie the winner depends on the map's order.
    QRgb face = 0;
    int most = -1;
    for (const auto& [rgb, n] : counts)
        if (n > most) most = n, face = rgb;
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The distance is the largest difference in one channel. Against a white face, (220,
            // 225, 230) differs by 35 and is skipped as soft shading, while (210, 225, 230)
            // differs by 45 and counts.
            const int d = std::max({std::abs(qRed(p) - qRed(face)), std::abs(qGreen(p) - qGreen(face)),
                                    std::abs(qBlue(p) - qBlue(face))});
            if (d < 40) continue;
            ++ink.pixels;
            // Uniting with a null rectangle returns the other one, so the first pixel starts the
            // box. Pixels at (4, 5) and (8, 7) then give a box 5 wide and 3 high.
            ink.box = ink.box.united(QRect(x, y, 1, 1));
        }
    return ink;
}

// A button of `widget` (its own coordinates) is at least `min_width` x 8 px and shows a mark
// of at least 5 x 3 px (either way round) near its middle. The rim of the button is left
// out (the field's rounded frame runs through its corner); a squashed native button draws
// only lines along its edges and leaves that middle empty.
void expect_arrow(const QImage& shot, QWidget* top, QWidget* widget, const QRect& button, int min_width) {
    // These are EXPECT checks, so a failure does not end the function and one run reports the
    // button's size, place and mark together.
    EXPECT_GE(button.width(), min_width);
    EXPECT_GE(button.height(), 8);
    EXPECT_TRUE(widget->rect().contains(button));
    // Only the corner is mapped and the size is kept, so the picture is read at one image pixel
    // per logical pixel.
    const QRect in_shot(widget->mapTo(top, button.topLeft()), button.size());
    // Three pixels go from each side: a 16 x 12 button is searched in its inner 10 x 6.
    const Ink ink = ink_in(shot, in_shot.adjusted(3, 3, -3, -3));
    EXPECT_GE(ink.pixels, 6);
    EXPECT_GE(std::max(ink.box.width(), ink.box.height()), 5);
    EXPECT_GE(std::min(ink.box.width(), ink.box.height()), 3);
    EXPECT_LE(std::abs(ink.box.center().x() - in_shot.center().x()), 3);
    EXPECT_LE(std::abs(ink.box.center().y() - in_shot.center().y()), 3);
}

// Both buttons of a spin box, the drop-down of a combo box, a tab bar's scroll button; other
// widgets are skipped.
void expect_arrows(const QImage& shot, QWidget* top, QWidget* widget) {
    // The base class covers whole, real and time boxes alike. Widgets that match no branch pass
    // without a check, so a caller that counts results has to filter first.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
        const QRect up = spin_part(spin, QStyle::SC_SpinBoxUp);
        const QRect down = spin_part(spin, QStyle::SC_SpinBoxDown);
        {
            // The trace lasts until the closing brace, so a failure names the one button it
            // belongs to.
            SCOPED_TRACE("up");
            expect_arrow(shot, top, spin, up, 12);
        }
        {
            SCOPED_TRACE("down");
            expect_arrow(shot, top, spin, down, 12);
        }
        // The buttons may share one pixel row but not overlap further, and the text field must
        // stay clear of the area they span together.
        EXPECT_LE(up.bottom(), down.top());
        EXPECT_FALSE(spin_part(spin, QStyle::SC_SpinBoxEditField).intersects(up.united(down)));
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        expect_arrow(shot, top, combo, combo_arrow(combo), 16);
    } else if (qobject_cast<QToolButton*>(widget) && qobject_cast<QTabBar*>(widget->parentWidget())) {
        // A scroll button is a widget of its own, so its whole rectangle is the button.
        expect_arrow(shot, top, widget, widget->rect(), 12);
    }
}

// Wholly inside every parent up to `top` (not scrolled or clipped away).
bool fully_shown(QWidget* widget, QWidget* top) {
    // The rectangle is carried up one parent at a time and tested against each, because a parent
    // in between, such as a scroll area's viewport, can clip it. A widget 20 high at y 190 in a
    // parent 200 high ends at 210 and is rejected.
    QRect r = widget->rect();
    for (QWidget* w = widget; w != top; w = w->parentWidget()) {
        // Running out of parents means `top` is no ancestor; that answers false before the null
        // parent is used below. `top` itself is not tested for visibility.
        if (!w->isVisible() || !w->parentWidget()) return false;
        r.translate(w->pos());
        if (!w->parentWidget()->rect().contains(r)) return false;
    }
    return true;
}

// env_ is constructed with the fixture, so it is in place before SetUp touches the theme and stays
// until the test body is done.
class StudioStyle : public ::testing::Test {
protected:
    void SetUp() override { test::ensure_studio_theme(); }
    test::StudioSettingsEnv env_;
};

TEST_F(StudioStyle, ThemeIsFusionWithTheSheet) {
    EXPECT_TRUE(apply_app_theme(*qApp));
    EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(APP_QSS));
    // Under a sheet the application's style is the sheet's proxy: look below it.
    qApp->setStyleSheet(QString());
    // With the sheet cleared, style() returns the base style, and its meta-object gives the exact
    // class name.
    EXPECT_STREQ(qApp->style()->metaObject()->className(), "QFusionStyle");
    // The application object is shared by the tests of this process, so the sheet taken off above
    // is put back.
    EXPECT_TRUE(apply_app_theme(*qApp));
}

// Builds the whole board first, shows it, takes one picture and reads each colour from that
// picture, so a widget must be laid out and visible before the grab.
TEST_F(StudioStyle, StyleBoardColours) {
    QMainWindow window;
    window.setWindowTitle("Style board");
    window.menuBar()->addMenu("Archivo");
    window.menuBar()->addMenu("Editar");
    auto* plain = window.addToolBar("Plain");
    plain->setObjectName("plainBar");
    plain->addAction("Acción");
    auto* ribbon = new QToolBar("Ribbon");
    ribbon->setObjectName("OrvaRibbon");
    ribbon->addWidget(new QLabel("Cinta"));
    // The break has to come before the ribbon is added, so that the ribbon starts a row of its own
    // below the plain bar.
    window.addToolBarBreak();
    window.addToolBar(ribbon);
    auto* edge = new QToolBar("Edge");
    edge->setObjectName("edge_x");
    edge->addAction("Borde");
    window.addToolBar(Qt::LeftToolBarArea, edge);

    auto* board = new QWidget;
    auto* column = new QVBoxLayout(board);
    auto* buttons = new QHBoxLayout;
    // An empty name leaves the button without an object name, so it shows the look of a button
    // with no hook. The minimum width keeps short labels from making narrow buttons.
    auto make_button = [&](const QString& text, const QString& name) {
        auto* button = new QPushButton(text);
        if (!name.isEmpty()) button->setObjectName(name);
        button->setMinimumWidth(110);
        buttons->addWidget(button);
        return button;
    };
    QPushButton* normal = make_button("Normal", "");
    QPushButton* primary = make_button("Principal", "primaryButton");
    QPushButton* run = make_button("Ejecutar", "runButton");
    QPushButton* stop = make_button("Detener", "stopButton");
    QPushButton* disabled = make_button("Deshabilitado", "");
    disabled->setEnabled(false);
    QPushButton* checked = make_button("Marcado", "");
    // setChecked has no effect on a button that is not checkable, so this call comes first.
    checked->setCheckable(true);
    checked->setChecked(true);
    auto* tool = new QToolButton;
    tool->setText("Herramienta");
    buttons->addWidget(tool);
    auto* tool_primary = new QToolButton;
    // The same object name as on the push button above: the colour hook has to work for both
    // button classes.
    tool_primary->setObjectName("primaryButton");
    tool_primary->setText("Principal");
    buttons->addWidget(tool_primary);
    column->addLayout(buttons);

    auto* inputs = new QHBoxLayout;
    auto* line = new QLineEdit("Texto");
    auto* line_off = new QLineEdit("Deshabilitado");
    line_off->setEnabled(false);
    auto* spin = new QSpinBox;
    auto* combo = new QComboBox;
    combo->addItems({"Uno", "Dos"});
    auto* check = new QCheckBox("Casilla");
    check->setChecked(true);
    auto* radio = new QRadioButton("Opción");
    // The element type is spelled out because pointers to different widget classes cannot be
    // deduced as one list.
    for (QWidget* w : std::initializer_list<QWidget*>{line, line_off, spin, combo, check, radio}) inputs->addWidget(w);
    column->addLayout(inputs);

    auto* views = new QHBoxLayout;
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels({"Nombre", "Tipo"});
    auto* first = new QTreeWidgetItem(tree, QStringList{"Motor", "BOOL"});
    new QTreeWidgetItem(tree, QStringList{"Nivel", "REAL"});
    first->setSelected(true);
    auto* table = new QTableWidget(3, 2);
    table->setHorizontalHeaderLabels({"TAG", "Valor"});
    auto* tabs = new QTabWidget;
    auto* tab_page = new QWidget;
    tabs->addTab(tab_page, "General");
    tabs->addTab(new QWidget, "Avanzado");
    auto* group = new QGroupBox("Grupo");
    auto* group_row = new QVBoxLayout(group);
    group_row->addWidget(new QLabel("Contenido"));
    // The stretch pushes the label up and leaves bare background at the bottom, where the group
    // box is sampled 10 px above its edge.
    group_row->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{tree, table, tabs, group}) views->addWidget(w);
    column->addLayout(views);
    auto* progress = new QProgressBar;
    // With the default range 0 to 100 the chunk fills about 60 % of the bar. The samples at 1/4
    // (25 %) and 7/8 (87.5 %) of the width fall on either side of its end, and with the text off
    // nothing is drawn over them.
    progress->setValue(60);
    progress->setTextVisible(false);
    column->addWidget(progress);
    auto* empty = new QWidget;
    // A bare widget with a fixed least height gives a spot where only the window's background
    // shows.
    empty->setMinimumHeight(40);
    column->addWidget(empty);
    window.setCentralWidget(board);
    window.statusBar()->showMessage("Listo");
    window.resize(1100, 620);
    window.show();
    QApplication::processEvents();
    QApplication::processEvents();

    const QImage shot = window.grab().toImage();
    ASSERT_TRUE(test::studio_snapshot(&window, "style_board"));
    // The sample point is a function and not a fixed position, because it depends on the size the
    // layout gave the widget. It is in the widget's own coordinates, as sample() expects.
    struct Row {
        const char* what;
        QWidget* widget;
        std::function<QPoint(QWidget*)> where;
        const char* colour;
    };
    const auto left_pad = [](QWidget* w) { return QPoint(5, w->height() / 2); };   // inside the padding
    const auto centre = [](QWidget* w) { return QPoint(w->width() / 2, w->height() / 2); };
    // The right end is used where text starts at the left, so no letter falls on the sampled
    // pixel.
    const auto near_right = [](QWidget* w) { return QPoint(w->width() - 4, w->height() / 2); };
    // Colours are written in lower case because QColor::name() returns them that way and the
    // comparison is by string.
    const Row rows[] = {
        {"window", empty, centre, "#f4f7fa"},
        {"plain tool bar", plain, near_right, "#ffffff"},
        {"ribbon tool bar", ribbon, near_right, "#ffffff"},
        {"edge tool bar", edge, [](QWidget* w) { return QPoint(w->width() / 2, w->height() - 6); }, "#f7f9fb"},
        {"normal button", normal, left_pad, "#ffffff"},
        {"primary button", primary, left_pad, "#1677c8"},
        {"run button", run, left_pad, "#18864b"},
        {"stop button", stop, left_pad, "#c73d3d"},
        {"disabled button", disabled, left_pad, "#f5f7f9"},
        {"checked button", checked, left_pad, "#e8f3fc"},
        {"primary tool button", tool_primary, left_pad, "#1677c8"},
        {"line edit", line, near_right, "#ffffff"},
        {"disabled line edit", line_off, near_right, "#f3f5f7"},
        {"tab pane", tab_page, centre, "#ffffff"},
        {"group box", group, [](QWidget* w) { return QPoint(w->width() / 2, w->height() - 10); }, "#ffffff"},
        {"header section", table->horizontalHeader(), [](QWidget* w) { return QPoint(4, w->height() / 2); }, "#f5f8fa"},
        {"progress chunk", progress, [](QWidget* w) { return QPoint(w->width() / 4, w->height() / 2); }, "#1677c8"},
        {"progress track", progress, [](QWidget* w) { return QPoint(w->width() * 7 / 8, w->height() / 2); }, "#eef2f5"},
        {"status bar", window.statusBar(), near_right, "#ffffff"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(sample(shot, &window, row.widget, row.where(row.widget)).name(), QString(row.colour));
    }
    // The selected tree row, away from its text.
    const QRect item = tree->visualItemRect(first);
    // visualItemRect is relative to the viewport, which begins below the header, so mapping from
    // the tree itself would land too high.
    const QPoint in_row = tree->viewport()->mapTo(&window, QPoint(item.right() - 3, item.center().y()));
    EXPECT_EQ(pixel_at(shot, in_row).name(), QString("#dceefa"));
}

// One picture of the board serves for each input and both scroll buttons; the inputs cover
// enabled, disabled and limit states.
TEST_F(StudioStyle, SpinComboAndTabScrollArrowsAreDrawn) {
    QWidget board;
    auto* column = new QVBoxLayout(&board);
    auto* whole = new QSpinBox;
    whole->setRange(0, 100);
    whole->setValue(50);
    auto* real = new QDoubleSpinBox;
    real->setValue(2.5);
    auto* time = new QTimeEdit(QTime(12, 30));
    auto* off_spin = new QSpinBox;
    off_spin->setRange(0, 100);
    off_spin->setValue(50);
    off_spin->setEnabled(false);
    // Keeps the default range and value 0, so stepping down is not possible: the arrow has to be
    // drawn for an inactive step as well.
    auto* at_minimum = new QSpinBox;
    auto* combo = new QComboBox;
    combo->addItems({"Uno", "Dos"});
    auto* editable = new QComboBox;
    editable->setEditable(true);
    editable->addItems({"Tres"});
    auto* off_combo = new QComboBox;
    off_combo->addItems({"Cuatro"});
    off_combo->setEnabled(false);
    auto* tab_bar = new QTabBar;
    for (const char* page : {"General", "Apariencia", "Texto", "TAG / Dinámica", "Entrada Touch"})
        tab_bar->addTab(page);
    tab_bar->setUsesScrollButtons(true);
    // The cap is narrower than the five tabs together; without that overflow the scroll buttons
    // would stay hidden.
    tab_bar->setMaximumWidth(240);
    const std::pair<const char*, QWidget*> rows[] = {
        {"whole", whole},          {"real", real},   {"time", time},         {"disabled spin", off_spin},
        {"at minimum", at_minimum}, {"combo", combo}, {"editable", editable}, {"disabled combo", off_combo},
    };
    for (const auto& row : rows) column->addWidget(row.second);
    column->addWidget(tab_bar);
    board.resize(260, 360);
    board.show();
    QApplication::processEvents();
    QApplication::processEvents();
    const QImage shot = board.grab().toImage();
    ASSERT_TRUE(test::studio_snapshot(&board, "inputs_arrows"));
    for (const auto& [what, widget] : rows) {
        SCOPED_TRACE(what);
        expect_arrows(shot, &board, widget);
    }
    // The left one disabled at the first tab, the right one live.
    const QList<QToolButton*> scrollers = tab_bar->findChildren<QToolButton*>();
    // The count comes first, since an empty list would let the loop below pass without a check.
    ASSERT_EQ(scrollers.size(), 2);
    for (QToolButton* scroller : scrollers) {
        SCOPED_TRACE("tab scroll button");
        ASSERT_TRUE(scroller->isVisible());
        expect_arrows(shot, &board, scroller);
    }
}

// Walks the pages of a real panel with an object loaded and checks the arrow fields that can be
// seen whole. Fields cut off by scrolling are skipped, so the result depends on the panel's size
// set here.
TEST_F(StudioStyle, PropertiesPanelShowsEveryArrowOnEveryPage) {
    // Declaration order matters: locals are destroyed in reverse, so the panel goes first, then
    // the scene with the item it owns, and the tag store they were given last.
    TagStore tags;
    tags.add("Nivel");
    QGraphicsScene scene;
    PropertiesPanel panel(
        &tags, [] { return QStringList{"Principal", "Alarmas"}; }, {}, {}, {}, {},
        [] { return QStringList{"General"}; });
    auto* item = new HmiGraphicsObject(HmiObject::from_fields(registry().get("button")->make().to_dict()), &tags,
                                       nullptr);
    scene.addItem(item);
    panel.resize(420, 760);
    panel.show();
    panel.set_object(item);
    // Counts the widgets that were really examined, so the test cannot pass just because the
    // filters below skipped everything.
    int checked = 0;
    for (int page = 0; page < panel.tabs()->count(); ++page) {
        if (!panel.tabs()->isTabEnabled(page) || !panel.tabs()->isTabVisible(page)) continue;
        panel.tabs()->setCurrentIndex(page);
        QApplication::processEvents();
        QApplication::processEvents();
        // Taken again for each page after its events are handled, because positions and pixels
        // belong to the page now in front.
        const QImage shot = panel.grab().toImage();
        test::studio_snapshot(&panel, QStringLiteral("properties_panel_page_%1").arg(page));
        // The search is recursive and also returns fields of pages that are not in front;
        // fully_shown drops those as not visible.
        for (QWidget* widget : panel.findChildren<QWidget*>()) {
            const bool scroller =
                qobject_cast<QToolButton*>(widget) && qobject_cast<QTabBar*>(widget->parentWidget());
            // Repeats the classes known to expect_arrows, which ignores others silently; without
            // this filter labels and containers would raise the count.
            if (!qobject_cast<QAbstractSpinBox*>(widget) && !qobject_cast<QComboBox*>(widget) && !scroller) continue;
            if (!fully_shown(widget, &panel)) continue;
            // Page title, class and test id together point to the one failing field among many
            // similar ones.
            SCOPED_TRACE(panel.tabs()->tabText(page).toStdString() + " " + widget->metaObject()->className() + " " +
                         widget->property("testId").toString().toStdString());
            expect_arrows(shot, &panel, widget);
            ++checked;
        }
    }
    // The general page alone holds position, size, rotation and opacity fields, beside the
    // two scroll buttons of the tab bar.
    EXPECT_GE(checked, 8);
}

// Reads fonts and palettes straight from the widgets instead of from a picture, so the host is
// never shown.
TEST_F(StudioStyle, ObjectNameHooks) {
    struct Row {
        const char* name;
        QWidget* widget;
        std::function<void(QWidget*)> check;
    };
    QWidget host;
    auto* group_label = new QLabel("Proyecto", &host);
    auto* dock_title = new QLabel("Propiedades", &host);
    auto* plain_label = new QLabel("Texto", &host);
    auto* primary = new QPushButton("Sim Offline", &host);
    auto* run = new QToolButton(&host);
    auto* separator = new QFrame(&host);
    const Row rows[] = {
        {"RibbonGroupLabel", group_label,
         [](QWidget* w) {
             EXPECT_DOUBLE_EQ(w->font().pointSizeF(), 8.0);
             EXPECT_EQ(w->font().weight(), QFont::Weight(600));
             EXPECT_EQ(w->palette().color(QPalette::WindowText).name(), QString("#758497"));
         }},
        {"DockTitle", dock_title,
         [](QWidget* w) {
             EXPECT_EQ(w->font().weight(), QFont::Bold);
             EXPECT_EQ(w->palette().color(QPalette::WindowText).name(), QString("#34465a"));
         }},
        {"", plain_label,
         [](QWidget* w) {
             EXPECT_DOUBLE_EQ(w->font().pointSizeF(), 9.5);
             EXPECT_EQ(w->palette().color(QPalette::WindowText).name(), QString("#1f2937"));
         }},
        {"primaryButton", primary, [](QWidget* w) { EXPECT_EQ(w->font().weight(), QFont::Weight(650)); }},
        {"runButton", run, [](QWidget* w) { EXPECT_EQ(w->font().weight(), QFont::Bold); }},
        {"RibbonSeparator", separator, [](QWidget* w) { EXPECT_LE(w->maximumWidth(), 1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The name is set before polishing, since that is when the sheet's rules are matched to
        // the widget. ensurePolished does by hand what showing the widget would otherwise trigger.
        // The row with an empty name shows the plain label's look.
        row.widget->setObjectName(row.name);
        row.widget->ensurePolished();
        row.check(row.widget);
    }
}

// The dialog gets no style call of its own, so the colours and font read here can only come from
// the application-wide sheet.
TEST_F(StudioStyle, DialogsMadeLaterTakeTheLook) {
    QDialog dialog;
    dialog.setWindowTitle("Diálogo posterior");
    auto* column = new QVBoxLayout(&dialog);
    auto* filler = new QWidget;
    // The least size guarantees that the point (100, 30) sampled below lies inside the filler,
    // whatever the layout does.
    filler->setMinimumSize(200, 60);
    column->addWidget(filler);
    auto* ok = new QPushButton("Aceptar");
    ok->setObjectName("primaryButton");
    column->addWidget(ok);
    dialog.resize(320, 160);
    dialog.show();
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    ASSERT_TRUE(test::studio_snapshot(&dialog, "dialog_after_theme"));
    EXPECT_EQ(sample(shot, &dialog, filler, QPoint(100, 30)).name(), QString("#f4f7fa"));
    // Five pixels from the left edge at half height is inside the button's padding, clear of the
    // centred text.
    EXPECT_EQ(sample(shot, &dialog, ok, QPoint(5, ok->height() / 2)).name(), QString("#1677c8"));
    EXPECT_DOUBLE_EQ(ok->font().pointSizeF(), 9.5);
}

}  // namespace
}  // namespace orva
