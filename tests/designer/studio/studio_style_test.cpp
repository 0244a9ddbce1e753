// Studio style sheet on real widgets (offscreen):
// - apply_app_theme sets Fusion and APP_QSS;
// - a style board of every widget kind, grabbed: centre colours of the window, plain,
//   ribbon and "edge_x" tool bars, primary, run, stop, checked and disabled buttons,
//   inputs, views, tabs, group box, progress chunk and status bar;
// - object-name hooks reach their widgets (ribbon group label, dock title, coloured buttons);
// - a dialog made after the theme is styled without further calls.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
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
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

#include "designer/studio/studio_style.h"
#include "tests/designer/studio/studio_test_env.h"

namespace orva {
namespace {

QColor pixel_at(const QImage& image, QPoint at) { return QColor(image.pixel(at)); }

// Colour at a point of a widget inside the grabbed window picture.
QColor sample(const QImage& shot, QWidget* window, QWidget* widget, QPoint local) {
    return pixel_at(shot, widget->mapTo(window, local) * shot.devicePixelRatio());
}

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
    EXPECT_STREQ(qApp->style()->metaObject()->className(), "QFusionStyle");
    EXPECT_TRUE(apply_app_theme(*qApp));
}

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
    window.addToolBarBreak();
    window.addToolBar(ribbon);
    auto* edge = new QToolBar("Edge");
    edge->setObjectName("edge_x");
    edge->addAction("Borde");
    window.addToolBar(Qt::LeftToolBarArea, edge);

    auto* board = new QWidget;
    auto* column = new QVBoxLayout(board);
    auto* buttons = new QHBoxLayout;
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
    checked->setCheckable(true);
    checked->setChecked(true);
    auto* tool = new QToolButton;
    tool->setText("Herramienta");
    buttons->addWidget(tool);
    auto* tool_primary = new QToolButton;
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
    group_row->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{tree, table, tabs, group}) views->addWidget(w);
    column->addLayout(views);
    auto* progress = new QProgressBar;
    progress->setValue(60);
    progress->setTextVisible(false);
    column->addWidget(progress);
    auto* empty = new QWidget;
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
    struct Row {
        const char* what;
        QWidget* widget;
        std::function<QPoint(QWidget*)> where;
        const char* colour;
    };
    const auto left_pad = [](QWidget* w) { return QPoint(5, w->height() / 2); };   // inside the padding
    const auto centre = [](QWidget* w) { return QPoint(w->width() / 2, w->height() / 2); };
    const auto near_right = [](QWidget* w) { return QPoint(w->width() - 4, w->height() / 2); };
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
    const QPoint in_row = tree->viewport()->mapTo(&window, QPoint(item.right() - 3, item.center().y()));
    EXPECT_EQ(pixel_at(shot, in_row).name(), QString("#dceefa"));
}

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
        row.widget->setObjectName(row.name);
        row.widget->ensurePolished();
        row.check(row.widget);
    }
}

TEST_F(StudioStyle, DialogsMadeLaterTakeTheLook) {
    QDialog dialog;
    dialog.setWindowTitle("Diálogo posterior");
    auto* column = new QVBoxLayout(&dialog);
    auto* filler = new QWidget;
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
    EXPECT_EQ(sample(shot, &dialog, ok, QPoint(5, ok->height() / 2)).name(), QString("#1677c8"));
    EXPECT_DOUBLE_EQ(ok->font().pointSizeF(), 9.5);
}

}  // namespace
}  // namespace orva
