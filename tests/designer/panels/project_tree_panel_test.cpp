// Project tree on the real project and tag table (offscreen, private data root):
// - golden dumps of a rich and of a bare project (rows, order, expansion, tooltips);
// - the request table: double click, F2 (one press, one request), "Eliminar" and the
//   context menu on a screen row give exactly one signal, on any other row none.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "comm/model/device_config.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/panels/project_tree_panel.h"
#include "tests/support/data_root.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/signal_recorder.h"

namespace orva_project_tree_test {
namespace {

using namespace orva;  // the fixture shares the panel's name: that one is spelled orva::

// Depth-first "indent + text", "+" for an expanded row with children, tooltips after "|".
void dump(const QTreeWidgetItem* item, int depth, QStringList& out) {
    // A row needs children to earn the "+", so an empty branch prints like a leaf, as
    // "Comunicación (0 dispositivos)" does in the bare project. Two spaces per level put a screen
    // row, at depth 2, behind four spaces.
    QString line = QString(depth * 2, ' ') + (item->childCount() && item->isExpanded() ? "+" : "") + item->text(0);
    // A line break in a tooltip is written as a backslash and an n, which keeps one list entry per
    // tree row; the device row in the rich project depends on this.
    if (!item->toolTip(0).isEmpty()) line += " | " + QString(item->toolTip(0)).replace('\n', "\\n");
    out << line;
    for (int i = 0; i < item->childCount(); ++i) dump(item->child(i), depth + 1, out);
}
// Each top-level item starts at depth 0, so a second root left in the tree would show up as an
// extra unindented line.
QStringList dump(QTreeWidget* tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) dump(tree->topLevelItem(i), 0, out);
    return out;
}

// Compares the whole text at any depth, so callers pass a row as displayed, counters and "[Popup]"
// mark included. The first hit wins if a text occurs twice, and null means there is no such row.
QTreeWidgetItem* find_row(QTreeWidget* tree, const QString& text) {
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// Members are built in the order written and destroyed in reverse. The data root therefore comes
// first, and tags must stay ahead of project, which is handed its address.
class ProjectTreePanel : public ::testing::Test {
protected:
    test::ScopedDataRoot root;
    TagStore tags;
    HmiProject project{&tags};
};

// Gives the sections content, so that the counters, flags and tooltips in the expected dump each
// trace back to an assignment here. "Principal" is expected without being added, since the project
// already starts with that screen.
TEST_F(ProjectTreePanel, GoldenDumpOfARichProject) {
    project.name = "Planta Norte";
    // The spaces around the code must be trimmed: the tree shows "Código: PN-01".
    project.metadata = Json{{"project_code", "  PN-01 "}, {"company", "Aguas del Sur"}};
    project.add_screen("Alarmas");
    // The popup carries its own size into its tooltip, 400×300, while normal screens show the
    // project's 1280×720.
    project.add_screen("Detalle", "popup", 400, 300);
    DeviceConfig plc;
    plc.device_id = "DEV_1";
    plc.name = "Prensa";
    plc.driver = "MODBUS_TCP";
    project.add_device(plc);
    tags.add("Nivel");
    tags.add("Bomba");
    project.alarms = Json::array({Json::object(), Json::object(), Json::object()});
    project.historian_tags = Json{{"Nivel", Json::object()}};
    project.audit_settings = Json{{"enabled", true}};
    project.export_profiles = Json::array({Json::object()});
    project.data_connectors = Json::array({Json::object(), Json::object()});
    project.security_settings = Json{{"enabled", true}, {"users", Json::array({Json::object()})},
                                     {"roles", Json::array({Json::object(), Json::object()})}};
    project.recipes = Json::array({Json::object()});
    project.calculated_tags = Json::array({Json::object(), Json::object()});
    project.macros = Json::array({Json::object()});
    project.faceplates = Json::array();
    project.smart_connections = Json::array({Json::object()});
    // Three entries but "Pantallas Popup (1)": only "Detalle" is enabled. "Viejo" is switched off
    // and "Otro" has no flag, which counts as off.
    project.popup_settings = Json{{"Detalle", Json{{"enabled", true}}}, {"Viejo", Json{{"enabled", false}}},
                                  {"Otro", Json::object()}};
    project.release_settings = Json{{"package_version", "2.3.1"}};

    orva::ProjectTreePanel panel;
    panel.rebuild(project);
    const QStringList expected = {
        "+Planta Norte",
        "  Código: PN-01",
        "  Cliente: Aguas del Sur",
        "  Resolución HMI: 1280 × 720 | Resolución lógica del proyecto. Todas las pantallas normales heredan este tamaño.",
        "  +Pantallas",
        "    Principal | Pantalla normal · 1280×720 px",
        "    Alarmas | Pantalla normal · 1280×720 px",
        "    Detalle  [Popup] | Popup · 400×300 px",
        "  Tags (2)",
        "  +Comunicación (1 dispositivos)",
        "    Prensa  [MODBUS_TCP] | ID: DEV_1\\nDriver: MODBUS_TCP",
        "  +Alarmas / Datos",
        "    Alarmas (3)",
        "    Historiador (1 TAGs)",
        "    Audit Trail (ON)",
        "    Exportaciones (1)",
        "    Conectores datos (2)",
        "  +Seguridad / Recetas",
        "    Seguridad: ACTIVA",
        "    Usuarios (1)",
        "    Roles (2)",
        "    Recetas (1)",
        "  +Ingeniería avanzada",
        "    TAGs calculados (2)",
        "    Macros / Scripts (1)",
        "    Faceplates (0)",
        "    Conexiones inteligentes (1)",
        "    Pantallas Popup (1)",
        "  +Release / Runtime",
        "    Publicación: .orvarun",
        "    Versión paquete: 2.3.1",
        "  Recursos",
    };
    // On failure the dump is also printed as joined lines, which can be read beside the expected
    // list.
    EXPECT_EQ(dump(panel.tree()), expected) << u8(dump(panel.tree()).join("\n"));
    // The visible text is decorated, so the plain screen name has to come from NAME_ROLE; requests
    // need "Detalle", not "Detalle  [Popup]".
    QTreeWidgetItem* popup = find_row(panel.tree(), "Detalle  [Popup]");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->data(0, orva::ProjectTreePanel::KIND_ROLE).toString(), "screen");
    EXPECT_EQ(popup->data(0, orva::ProjectTreePanel::NAME_ROLE).toString(), "Detalle");
    // Rows that are not screens leave KIND_ROLE unset, and this is what tells them apart.
    EXPECT_FALSE(find_row(panel.tree(), "Tags (2)")->data(0, orva::ProjectTreePanel::KIND_ROLE).isValid());
    panel.resize(360, 760);
    panel.show();
    QApplication::processEvents();
    test::save_snapshot(&panel, "studio/project_tree_panel");
}

// Uses null for nearly every section, with security as an empty object, so rebuild must cope with
// values that are neither array nor object. Null lists count as 0, the audit trail reads OFF and
// the package version falls back to 1.0.0. With no project code or company set, the "Código" and
// "Cliente" rows are left out instead of shown blank.
TEST_F(ProjectTreePanel, GoldenDumpOfABareProject) {
    project.security_settings = Json::object();
    project.alarms = nullptr;
    project.historian_tags = nullptr;
    project.audit_settings = nullptr;
    project.export_profiles = nullptr;
    project.data_connectors = nullptr;
    project.recipes = nullptr;
    project.calculated_tags = nullptr;
    project.macros = nullptr;
    project.faceplates = nullptr;
    project.smart_connections = nullptr;
    project.popup_settings = nullptr;
    project.release_settings = nullptr;
    orva::ProjectTreePanel panel;
    EXPECT_EQ(panel.tree()->topLevelItemCount(), 0);  // empty until the first rebuild
    panel.rebuild(project);
    const QStringList expected = {
        "+" + qs(project.name),
        "  Resolución HMI: 1280 × 720 | Resolución lógica del proyecto. Todas las pantallas normales heredan este tamaño.",
        "  +Pantallas",
        "    Principal | Pantalla normal · 1280×720 px",
        "  Tags (0)",
        "  Comunicación (0 dispositivos)",
        "  +Alarmas / Datos",
        "    Alarmas (0)",
        "    Historiador (0 TAGs)",
        "    Audit Trail (OFF)",
        "    Exportaciones (0)",
        "    Conectores datos (0)",
        "  +Seguridad / Recetas",
        "    Seguridad: deshabilitada",
        "    Usuarios (0)",
        "    Roles (0)",
        "    Recetas (0)",
        "  +Ingeniería avanzada",
        "    TAGs calculados (0)",
        "    Macros / Scripts (0)",
        "    Faceplates (0)",
        "    Conexiones inteligentes (0)",
        "    Pantallas Popup (0)",
        "  +Release / Runtime",
        "    Publicación: .orvarun",
        "    Versión paquete: 1.0.0",
        "  Recursos",
    };
    EXPECT_EQ(dump(panel.tree()), expected) << u8(dump(panel.tree()).join("\n"));
    // A rebuild replaces the tree whole.
    panel.tree()->collapseAll();
    panel.rebuild(project);
    // After collapseAll the dump would hold no "+" at all, so equality here shows that rebuild
    // expands the branches again and does not add a second root beside the old one.
    EXPECT_EQ(dump(panel.tree()), expected);
}

// Both events go to the tree synchronously, so any request has been recorded by the time this
// returns. Sending the pair matters: a panel that reacted to each of them would ask twice for one
// key press.
void press_f2(QTreeWidget* tree) {
    // As the window system delivers it: the override first, then the press.
    QKeyEvent override_event(QEvent::ShortcutOverride, Qt::Key_F2, Qt::NoModifier);
    QApplication::sendEvent(tree, &override_event);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QApplication::sendEvent(tree, &press);
}

// Does not scroll, so the caller must have shown the panel and made it tall enough for the row to
// be visible. The events go to the viewport because visualItemRect gives viewport coordinates.
void double_click(QTreeWidget* tree, QTreeWidgetItem* item) {
    const QPoint at = tree->visualItemRect(item).center();
    QWidget* viewport = tree->viewport();
    const QPointF global = viewport->mapToGlobal(QPointF(at));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        // A release reports no button as held, because the state given is the one after the event.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at), global, Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
}

// Tries every way of asking on two screen rows and two other rows. The panel is shown at 360 × 700
// and its events are handled first, since the double click needs real row positions.
TEST_F(ProjectTreePanel, RequestsOnScreenRowsOnly) {
    project.add_screen("Detalle", "popup", 400, 300);
    orva::ProjectTreePanel panel;
    panel.rebuild(project);
    panel.resize(360, 700);
    panel.show();
    QApplication::processEvents();
    test::SignalRecorder<QString> opened(&panel, &orva::ProjectTreePanel::screen_requested);
    test::SignalRecorder<QString> renamed(&panel, &orva::ProjectTreePanel::rename_screen_requested);
    test::SignalRecorder<QString> removed(&panel, &orva::ProjectTreePanel::remove_screen_requested);
    // Summing all three recorders exposes a request of the wrong kind: a total of 1 together with
    // 1 in the expected recorder leaves 0 for the other two.
    const auto total = [&] { return opened.count() + renamed.count() + removed.count(); };

    // Pairs the displayed text, used to find the row, with the name the signal must carry:
    // "Detalle  [Popup]" has to ask for "Detalle".
    struct Row {
        const char* text;
        const char* screen;  // nullptr: not a screen row
    };
    for (const Row& row : {Row{"Detalle  [Popup]", "Detalle"}, Row{"Principal", "Principal"}, Row{"Tags (0)", nullptr},
                           Row{"Pantallas", nullptr}}) {
        SCOPED_TRACE(row.text);
        QTreeWidgetItem* item = find_row(panel.tree(), row.text);
        ASSERT_NE(item, nullptr);
        // F2 and the "Eliminar" button are not told which row is meant, so it has to be made
        // current before the steps run.
        panel.tree()->setCurrentItem(item);
        struct Step {
            const char* what;
            std::function<void()> run;
            test::SignalRecorder<QString>* expect;
        };
        // Each step names the one recorder its action may fill; on rows that are not screens that
        // pointer goes unused, as nothing may be recorded at all.
        const Step steps[] = {
            {"double click", [&] { double_click(panel.tree(), item); }, &opened},
            {"F2", [&] { press_f2(panel.tree()); }, &renamed},
            {"Eliminar", [&] { find_button(&panel, "Eliminar")->click(); }, &removed},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            // Emptied before each step, so a request from the previous action cannot count for
            // this one.
            opened.clear();
            renamed.clear();
            removed.clear();
            step.run();
            if (row.screen) {
                EXPECT_EQ(total(), 1u);
                ASSERT_EQ(step.expect->count(), 1u);
                EXPECT_EQ(std::get<0>(step.expect->at(0)), row.screen);
            } else {
                EXPECT_EQ(total(), 0u);
            }
        }
        // The test takes ownership of the returned menu and deletes it at the end of each pass.
        // For a row that is not a screen, null is expected and the pass ends there.
        std::unique_ptr<QMenu> menu(panel.context_menu_for(item));
        if (!row.screen) {
            EXPECT_EQ(menu, nullptr);
            continue;
        }
        ASSERT_NE(menu, nullptr);
        const auto actions = menu->actions();
        ASSERT_EQ(actions.size(), 4);
        EXPECT_EQ(actions[0]->text(), "Abrir");
        EXPECT_EQ(actions[1]->text(), "Renombrar pantalla…   F2");
        EXPECT_TRUE(actions[2]->isSeparator());
        EXPECT_EQ(actions[3]->text(), "Eliminar pantalla");
        // Index 2 is the separator, so the pairs skip from 1 to 3.
        for (auto [index, recorder] : {std::pair{0, &opened}, std::pair{1, &renamed}, std::pair{3, &removed}}) {
            opened.clear();
            renamed.clear();
            removed.clear();
            // Triggers the action directly, without opening the menu, which would wait for input.
            actions[index]->trigger();
            EXPECT_EQ(total(), 1u);
            ASSERT_EQ(recorder->count(), 1u);
            EXPECT_EQ(std::get<0>(recorder->at(0)), row.screen);
        }
    }
    // Other keys pass on; the add buttons ask without a current row too.
    test::SignalRecorder<> add_screen(&panel, &orva::ProjectTreePanel::add_screen_requested);
    test::SignalRecorder<> add_popup(&panel, &orva::ProjectTreePanel::add_popup_requested);
    // The add requests carry no argument, so counting them is the whole check; naming the new
    // screen is left to the receiver.
    find_button(&panel, "＋ Pantalla")->click();
    find_button(&panel, "＋ Popup")->click();
    EXPECT_EQ(add_screen.count(), 1u);
    EXPECT_EQ(add_popup.count(), 1u);
}

}  // namespace
}  // namespace orva_project_tree_test
