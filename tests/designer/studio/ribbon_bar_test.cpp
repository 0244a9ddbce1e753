// Ribbon bar on real widgets (offscreen), settings in a private INI:
// - stored preset "", "NORMAL", "xx" start compact; stored collapsed "TRUE", "Yes", "1"
//   start folded, "0", "no" expanded;
// - each preset sizes every studio command (font 7.0 pt or more, never cut: the label at
//   the font the button really has fits); "icons" gives 36x34 icon-only buttons with the
//   label as tooltip; a long label widens only its own button; setText refits;
// - the view menu: the marked preset chosen again changes nothing and keeps its mark;
// - collapse keeps every tab, group and button, tabs at most 28 high, pages 0;
// - page titles match with case; groups pack left in order; preset and fold survive a
//   restart; a failing command does not end the program.
#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "designer/icons.h"
#include "designer/studio/ribbon_bar.h"
#include "tests/designer/studio/studio_shell_window.h"
#include "tests/designer/studio/studio_test_env.h"

namespace orva_ribbon_test {
namespace {

using orva::FullTextToolButton;
using orva::RIBBON_PRESETS;
using orva::RibbonGroup;
using orva::RibbonPreset;
using orva::test::StudioShellWindow;

// Exercises the ribbon in two ways: inside the full studio window, where the real commands,
// heights and folding are measured, and as a bare ribbon, where a test adds only the pages and
// commands it needs. A ribbon reads its preset and fold from the settings when it is built, so
// tests store values first and construct afterwards. Later changes are followed through the
// getters, the stored keys and the emitted signals. Sizes are read after pending events have run,
// because layouts settle only then.
class RibbonBar : public ::testing::Test {
protected:
    void SetUp() override { orva::test::ensure_studio_theme(); }
    // Runs the pending events after show(), so a caller can measure heights and widths straight
    // away.
    std::unique_ptr<StudioShellWindow> shown_window() {
        auto window = std::make_unique<StudioShellWindow>();
        window->resize(1366, 768);
        window->show();
        QApplication::processEvents();
        return window;
    }
    orva::test::StudioSettingsEnv env_;
};

// The label at the font the button really has (after polish) fits its width less 14.
void expect_label_fits(FullTextToolButton* button) {
    // Polishing applies the style sheet, which may change the font. Measured earlier, the label
    // could be judged at a font the button never paints with.
    button->ensurePolished();
    const double text = QFontMetricsF(button->font()).horizontalAdvance(button->full_text());
    // 14 pixels are reserved around the text, and 0.999 tolerates a fraction lost to whole-pixel
    // widths. A button 50 wide accepts a label up to 36.999 pixels.
    EXPECT_LE(text, button->width() - 14 + 0.999) << button->full_text().toStdString();
    EXPECT_GE(button->font().pointSizeF(), 7.0) << button->full_text().toStdString();
}

TEST_F(RibbonBar, StoredPresetTable) {
    struct Row {
        const char* stored;  // nullptr: nothing stored
        const char* mode;
    };
    // Keys match with case, so "NORMAL" is as unknown as "xx" and both fall back to compact.
    const Row rows[] = {{nullptr, "compact"}, {"", "compact"},  {"NORMAL", "compact"}, {"xx", "compact"},
                        {"normal", "normal"}, {"large", "large"}, {"icons", "icons"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored ? row.stored : "(none)");
        orva::test::StudioSettingsEnv env;
        // A null row leaves the key absent, which is a different input from the stored empty text
        // in the next row.
        if (row.stored) env.store("workspace/ribbon_mode", QString(row.stored));
        orva::RibbonBar ribbon;
        EXPECT_EQ(ribbon.mode(), QString(row.mode));
    }
}

TEST_F(RibbonBar, StoredCollapsedTable) {
    struct Row {
        const char* stored;
        bool collapsed;
    };
    // The accepted words ignore case; whatever is not one of them counts as expanded, including
    // "sí" and the empty text.
    const Row rows[] = {{nullptr, false}, {"TRUE", true}, {"Yes", true}, {"1", true},   {"true", true},
                        {"0", false},     {"no", false},  {"False", false}, {"sí", false}, {"", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored ? row.stored : "(none)");
        orva::test::StudioSettingsEnv env;
        // The table holds UTF-8 bytes, and "sí" has a letter outside ASCII.
        if (row.stored) env.store("workspace/ribbon_collapsed", QString::fromUtf8(row.stored));
        orva::RibbonBar ribbon;
        EXPECT_EQ(ribbon.collapsed(), row.collapsed);
        EXPECT_EQ(ribbon.collapse_btn()->text(), row.collapsed ? QString("⌄") : QString("⌃"));
    }
}

TEST_F(RibbonBar, EveryPresetSizesEveryCommand) {
    auto window = shown_window();
    orva::RibbonBar* ribbon = window->ribbon;
    // ASSERT, since the loop below reads seven tab titles and seven entries of the expected list.
    ASSERT_EQ(ribbon->tabs()->count(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(ribbon->tabs()->tabText(i), orva::test::studio_tabs()[i]);
    ASSERT_EQ(ribbon->commands().size(), orva::test::studio_commands().size());
    // One window goes through all the presets in turn, so each set_mode() has to resize buttons
    // that already carry the sizes of the preset before it.
    for (const RibbonPreset& preset : RIBBON_PRESETS) {
        SCOPED_TRACE(preset.key);
        ribbon->set_mode(preset.key);
        QApplication::processEvents();
        EXPECT_EQ(env_.stored("workspace/ribbon_mode").toString(), QString(preset.key));
        for (FullTextToolButton* button : ribbon->commands()) {
            SCOPED_TRACE(button->full_text().toStdString());
            EXPECT_EQ(button->iconSize(), QSize(preset.icon_px, preset.icon_px));
            // The height is fixed by the preset, while its width is only a minimum that a long
            // label may exceed.
            EXPECT_EQ(button->height(), preset.height);
            EXPECT_GE(button->width(), preset.width);
            if (preset.show_label) {
                EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
                // The largest allowed font follows the preset's width: 50 gives 8.5 pt, 60 gives
                // 9.0 and 70 gives 9.5.
                const double cap = preset.width <= 50 ? 8.5 : (preset.width <= 60 ? 9.0 : 9.5);
                EXPECT_LE(button->font().pointSizeF(), cap);
                expect_label_fits(button);
                const double text = QFontMetricsF(button->font()).horizontalAdvance(button->full_text());
                // The widest of three needs wins: the preset, the label with its padding, or the
                // icon with its padding. For a preset 50 wide and a label of 60.2 pixels, the text
                // needs 61 + 14 = 75, so the button is at least 75 wide.
                EXPECT_EQ(button->width(),
                          std::max({preset.width, static_cast<int>(std::ceil(text)) + 14, preset.icon_px + 14}));
            } else {
                EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
                EXPECT_EQ(button->size(), QSize(36, 34));
                // Without a visible label the tooltip is the only text that names the command.
                EXPECT_FALSE(button->toolTip().isEmpty());
            }
        }
        ASSERT_TRUE(orva::test::studio_snapshot(window.get(), QString("ribbon_%1").arg(preset.key)));
    }
}

TEST_F(RibbonBar, IconsPresetKeepsTheLabelAsTooltip) {
    orva::RibbonBar ribbon;
    // The preset is set before any command exists, so this covers buttons that take their size
    // when they are added rather than when the preset changes.
    ribbon.set_mode("icons");
    FullTextToolButton* plain = ribbon.add_command("Vista", "Espacio", orva::icon("workspace"), "Configurar", {});
    FullTextToolButton* hinted =
        ribbon.add_command("Vista", "Espacio", orva::icon("focus"), "Lienzo máximo", {}, "Ocultar paneles (F11)");
    // Without a hint the label becomes the tooltip; an explicit hint takes its place.
    EXPECT_EQ(plain->toolTip(), QString("Configurar"));
    EXPECT_EQ(hinted->toolTip(), QString("Ocultar paneles (F11)"));
    for (FullTextToolButton* button : {plain, hinted}) {
        EXPECT_EQ(button->size(), QSize(36, 34));
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        // The label stays on the button although it is not drawn, so a change back to a labelled
        // preset still has its text.
        EXPECT_EQ(button->full_text(), button->text());
    }
}

TEST_F(RibbonBar, LongLabelWidensOnlyItsButton) {
    orva::RibbonBar ribbon;
    FullTextToolButton* before = ribbon.add_command("Inicio", "G", {}, "Nuevo", {});
    const QString long_label = "Explorador extendido de memoria S7-200 y periferia";
    FullTextToolButton* wide = ribbon.add_command("Inicio", "G", {}, long_label, {});
    FullTextToolButton* after = ribbon.add_command("Inicio", "G", {}, "Abrir", {});
    ribbon.show();
    QApplication::processEvents();
    // With nothing stored the ribbon is compact, whose minimum width is 50. The neighbours on both
    // sides of the long label must stay at it.
    EXPECT_EQ(before->width(), 50);
    EXPECT_EQ(after->width(), 50);
    // Fitting shrinks the font first and widens the button only once the 7.0 pt floor is reached.
    EXPECT_DOUBLE_EQ(wide->label_point_size(), 7.0);
    wide->ensurePolished();
    EXPECT_DOUBLE_EQ(wide->font().pointSizeF(), 7.0);
    const double text = QFontMetricsF(wide->font()).horizontalAdvance(long_label);
    EXPECT_EQ(wide->width(), static_cast<int>(std::ceil(text)) + 14);
    // A label just too long at 8.5 pt steps down before it widens anything.
    FullTextToolButton* medium = ribbon.add_command("Inicio", "G", {}, "Comunicación", {});
    // 8.5 pt is where compact labels start, so a smaller size shows that the font was stepped
    // down.
    EXPECT_LT(medium->label_point_size(), 8.5);
    expect_label_fits(medium);
}

TEST_F(RibbonBar, SetTextRefitsAFittedButton) {
    orva::RibbonBar ribbon;
    ribbon.set_mode("normal");
    FullTextToolButton* online = ribbon.add_command("Ingeniería", "Ejecución", {}, "Online", {}, {}, "primaryButton");
    ribbon.show();
    QApplication::processEvents();
    // 60 is the minimum width of the normal preset, and "Online" fits within it.
    EXPECT_EQ(online->width(), 60);
    online->setText("Detener Online Ingeniería de la planta");
    EXPECT_EQ(online->full_text(), QString("Detener Online Ingeniería de la planta"));
    EXPECT_GT(online->width(), 60);
    expect_label_fits(online);
    online->setText("Online");
    // The width is worked out afresh from the preset on each setText(), so a short label gives
    // back the room that the long one took.
    EXPECT_EQ(online->width(), 60);
    online->setText(QString());
    EXPECT_TRUE(online->full_text().isEmpty());
    // A null string passed in comes back as an empty one that is not null.
    EXPECT_FALSE(online->full_text().isNull());
}

TEST_F(RibbonBar, MarkedPresetChosenAgainChangesNothing) {
    orva::RibbonBar ribbon;
    int changes = 0;
    QObject::connect(&ribbon, &orva::RibbonBar::mode_changed, [&] { ++changes; });
    // With false as the second argument the call leaves the reported mode alone. The checks on the
    // signal count and the stored key further down cover this call too.
    ribbon.set_mode("large", false);
    EXPECT_EQ(ribbon.mode(), QString("compact"));
    QList<QAction*> entries = ribbon.view_menu()->actions();
    // ASSERT guards the fixed indexes used below, up to entry 5.
    ASSERT_EQ(entries.size(), 6);  // 4 presets, separator, fold
    EXPECT_EQ(entries[0]->text(), QString("Compacta"));
    EXPECT_EQ(entries[3]->text(), QString("Sólo iconos"));
    EXPECT_EQ(entries[5]->text(), QString("Contraer cinta"));
    ASSERT_TRUE(entries[0]->isChecked());
    // Triggering a checkable action normally flips its mark, so choosing the current preset could
    // leave the menu with no preset marked.
    entries[0]->trigger();  // the marked one again
    QApplication::processEvents();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(entries[0]->isChecked());
    EXPECT_FALSE(env_.has("workspace/ribbon_mode"));

    entries[2]->trigger();  // "Grande"
    QApplication::processEvents();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ribbon.mode(), QString("large"));
    EXPECT_EQ(env_.stored("workspace/ribbon_mode").toString(), QString("large"));
    // The pointers fetched earlier belong to the old menu entries and must not be used after a
    // preset change.
    entries = ribbon.view_menu()->actions();  // rebuilt
    EXPECT_FALSE(entries[0]->isChecked());
    EXPECT_TRUE(entries[2]->isChecked());
    entries[5]->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(ribbon.collapsed());
    EXPECT_TRUE(ribbon.view_menu()->actions()[5]->isChecked());
}

TEST_F(RibbonBar, CollapseKeepsEverything) {
    auto window = shown_window();
    orva::RibbonBar* ribbon = window->ribbon;
    // Counts taken before folding, so a tab page that was rebuilt or emptied would show up
    // afterwards.
    const auto groups = ribbon->groups().size();
    const auto commands = ribbon->commands().size();
    std::vector<bool> folded_signals;
    QObject::connect(ribbon, &orva::RibbonBar::collapsed_changed, [&](bool f) { folded_signals.push_back(f); });
    const int expanded_height = ribbon->height();

    ribbon->collapse_btn()->click();
    QApplication::processEvents();
    EXPECT_TRUE(ribbon->collapsed());
    EXPECT_EQ(env_.stored("workspace/ribbon_collapsed").toString(), QString("true"));
    EXPECT_EQ(ribbon->collapse_btn()->text(), QString("⌄"));
    EXPECT_EQ(ribbon->tabs()->count(), 7);
    EXPECT_EQ(ribbon->groups().size(), groups);
    EXPECT_EQ(ribbon->commands().size(), commands);
    // Both the limit and the real height are checked, because a limit alone does not show that the
    // layout has followed it.
    EXPECT_LE(ribbon->tabs()->maximumHeight(), 28);
    EXPECT_LE(ribbon->tabs()->height(), 28);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(ribbon->tabs()->widget(i)->maximumHeight(), 0);
        EXPECT_EQ(ribbon->tabs()->widget(i)->height(), 0);
    }
    EXPECT_LT(ribbon->height(), expanded_height);
    ASSERT_TRUE(orva::test::studio_snapshot(window.get(), "ribbon_collapsed"));

    ribbon->toggle_collapsed();
    QApplication::processEvents();
    EXPECT_FALSE(ribbon->collapsed());
    EXPECT_EQ(env_.stored("workspace/ribbon_collapsed").toString(), QString("false"));
    EXPECT_EQ(ribbon->collapse_btn()->text(), QString("⌃"));
    QWidget* current = ribbon->tabs()->currentWidget();
    // The open page has to land within 58 to 84 pixels, which shows that the zero maximum set by
    // folding was lifted again.
    EXPECT_GE(current->height(), 58);
    EXPECT_LE(current->height(), 84);
    // Unfolding must give back exactly the height measured before, with no pixels gained or lost
    // over a cycle.
    EXPECT_EQ(ribbon->height(), expanded_height);
    // Exactly one signal per change, in order; a repeated or missing one makes the vectors differ.
    EXPECT_EQ(folded_signals, (std::vector<bool>{true, false}));
}

TEST_F(RibbonBar, PagesAndGroups) {
    orva::RibbonBar ribbon;
    QWidget* inicio = ribbon.page("Inicio");
    // page() creates a page on the first request and hands back the same one afterwards, so
    // commands can name their page freely.
    EXPECT_EQ(ribbon.page("Inicio"), inicio);
    EXPECT_NE(ribbon.page("inicio"), inicio) << "titles match with case";
    // The lower-case title above has just created a second page, hence two tabs.
    EXPECT_EQ(ribbon.tabs()->count(), 2);
    RibbonGroup* proyecto = ribbon.group("Inicio", "Proyecto");
    RibbonGroup* edicion = ribbon.group("Inicio", "Edición");
    RibbonGroup* formato = ribbon.group("Inicio", "Formato");
    // Asking again for a group returns the existing one, which is why the row below still holds
    // only three.
    EXPECT_EQ(ribbon.group("Inicio", "Proyecto"), proyecto);
    ribbon.add_command("Inicio", "Edición", {}, "Pegar", {});
    ribbon.add_command("Inicio", "Edición", {}, "Eliminar", {});
    QFrame* line = ribbon.add_separator("Inicio", "Formato");
    EXPECT_EQ(line->objectName(), QString("RibbonSeparator"));
    EXPECT_EQ(proyecto->title_label()->objectName(), QString("RibbonGroupLabel"));
    QHBoxLayout* row = ribbon.page_layouts().at("Inicio");
    // The stretch has to stay last. A group appended after it would be pushed to the right edge
    // instead of packing to the left.
    ASSERT_EQ(row->count(), 4);  // three groups and the closing stretch
    EXPECT_EQ(row->itemAt(0)->widget(), proyecto);
    EXPECT_EQ(row->itemAt(1)->widget(), edicion);
    EXPECT_EQ(row->itemAt(2)->widget(), formato);
    EXPECT_NE(row->itemAt(3)->spacerItem(), nullptr);
    EXPECT_EQ(edicion->buttons()->count(), 2);
    EXPECT_EQ(ribbon.objectName(), QString("OrvaRibbon"));
    EXPECT_EQ(ribbon.windowTitle(), QString("Ribbon"));
    EXPECT_EQ(ribbon.tabs()->objectName(), QString("RibbonTabs"));
    EXPECT_FALSE(ribbon.isMovable());
    EXPECT_FALSE(ribbon.isFloatable());
    EXPECT_EQ(ribbon.view_btn()->text(), QString("▾"));
    EXPECT_EQ(ribbon.view_btn()->toolTip(), QString("Configurar tamaño/vista de la cinta"));
    EXPECT_EQ(ribbon.collapse_btn()->toolTip(), QString("Contraer/expandir cinta"));
}

TEST_F(RibbonBar, PresetAndFoldSurviveARestart) {
    {
        orva::RibbonBar ribbon;
        ribbon.set_mode("large");
        ribbon.set_collapsed(true);
    }
    EXPECT_EQ(env_.stored("workspace/ribbon_mode").toString(), QString("large"));
    EXPECT_EQ(env_.stored("workspace/ribbon_collapsed").toString(), QString("true"));
    // The first ribbon was destroyed at the end of the block above, so this one can learn its
    // state only from the settings.
    orva::RibbonBar again;
    EXPECT_EQ(again.mode(), QString("large"));
    EXPECT_TRUE(again.collapsed());
    FullTextToolButton* button = again.add_command("Inicio", "Proyecto", {}, "Nuevo", {});
    // The large preset applies to a button added while the ribbon is folded: 70 wide and 62 high.
    EXPECT_EQ(button->size(), QSize(70, 62));
}

TEST_F(RibbonBar, CommandsRunAndAFailingOneIsContained) {
    orva::RibbonBar ribbon;
    int runs = 0;
    FullTextToolButton* ok = ribbon.add_command("Inicio", "G", {}, "Bien", [&] { ++runs; });
    // The handler runs inside click(), so an exception that got out of the ribbon would end this
    // test at the next click.
    FullTextToolButton* bad = ribbon.add_command("Inicio", "G", {}, "Mal", [] { throw std::runtime_error("falla"); });
    ok->click();
    bad->click();
    // The click after the failure shows that the other commands still run, which makes two runs in
    // total.
    ok->click();
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace orva_ribbon_test
