// Properties panel on real scene items of the registry's kinds and the real tag table
// (offscreen, private data root, recording prompts):
// - per kind: which tabs are enabled or shown, which controls are live, the size bound;
// - the store rules: rotation modulo 360, opacity clamp, name and text, secondary tags,
//   roles, the security binding, the open-shape border, a slider's untouched font and
//   input fields, six-decimal limits, a title text's font defaults;
// - vertices: parsed only when changed, a bad text stores nothing, an empty one keeps them;
// - one `changed` per apply and no reload by it; a reload by anyone else's `changed`;
//   no current object, a deleted one; the TAG list; a 3 px line after a button;
// - the editors: the colour table (initial colours, titles, stored results, cancels),
//   the pressed-colour mode, the appearance change (catalogue and user image), actions,
//   the alarm-viewer editor and the dynamics hand-over.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QGraphicsScene>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "core/base/strings.h"
#include "core/tag_store.h"
#include "designer/dialogs/action_editor_dialog.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "designer/hmi_graphics_object.h"
#include "designer/panels/panel_seams.h"
#include "designer/panels/properties_panel.h"
#include "designer/shapes.h"
#include "gallery/appearance_catalogue.h"
#include "stage4/model/alarm_model.h"
#include "stage4/ui/alarm_dialogs.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/signal_recorder.h"
#include "widgets/model/widget_registry.h"

namespace orva_properties_test {
namespace {

using namespace orva;  // the fixtures share the panel's name: that one is spelled orva::
using Panel = orva::PropertiesPanel;
using Changed = test::SignalRecorder<HmiGraphicsObject*>;

// Looks a control up by its test id and throws when there is none. GoogleTest reports the
// exception as a failure that names the id, where a null pointer would crash the whole run. T
// defaults to QWidget, which is enough for the isEnabled and isHidden checks; a test that reads or
// sets a value names the concrete type.
template <typename T = QWidget>
T* in(Panel& panel, const char* id) {
    T* widget = by_test_id<T>(&panel, QString::fromLatin1(id));
    if (!widget) throw std::runtime_error(std::string("no control ") + id);
    return widget;
}

// Return on a line or spin box: its editing is finished.
void commit(QWidget* widget) {
    // sendEvent delivers the key synchronously, so the slots tied to the end of editing have run
    // by the time commit returns and the caller can check the item at once. It also takes no
    // ownership, which is why the event can live on the stack.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// Sends one key press per character, and the line edit inserts the event's text rather than its
// key code, so Key_unknown is enough. Unlike setText this counts as user editing, and it raises
// the edit signals once per character.
void type_text(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

// setText alone does not finish the editing; the Return does. Tests that need several pending
// edits therefore call setText or setValue directly on the other controls and commit just the last
// one.
void set_line(Panel& p, const char* id, const QString& text) {
    auto* line = in<QLineEdit>(p, id);
    line->setText(text);
    commit(line);
}

// setValue clamps to the range of the box and rounds to its decimals before the Return, so what
// the panel reads can differ from `value`.
void set_spin(Panel& p, const char* id, double value) {
    auto* spin = in<QDoubleSpinBox>(p, id);
    spin->setValue(value);
    commit(spin);
}

// The tags are added out of order and in mixed case on purpose: the TAG list test expects them
// sorted without regard to case.
class PropertiesFixture : public test::DialogTest {
protected:
    PropertiesFixture() {
        tags.add("Nivel");
        tags.add("bomba");
        tags.add("Alarma_General");
    }
    // The chooser is global state, and one test installs a lambda that captures its own locals by
    // reference. Clearing it after each test keeps a later one from calling into a dead stack
    // frame, and gives each test a start with no gallery installed.
    void TearDown() override { set_appearance_chooser({}); }

    // An item of the registry's kind with `fields` over its defaults, in the fixture's scene.
    HmiGraphicsObject* make(const std::string& kind, const Json& fields = Json::object()) {
        // The record starts as the full default record of the kind. Each key in `fields` then
        // replaces the whole value, with no deep merge: passing `bindings` drops the default
        // bindings entirely.
        Json record = registry().get(kind)->make().to_dict();
        for (const auto& [key, value] : fields.items()) record[key] = value;
        auto* item = new HmiGraphicsObject(HmiObject::from_fields(record), &tags, nullptr);
        // The scene takes ownership, so tests never free the items. A test may still delete one
        // itself, because a QGraphicsItem removes itself from its scene when it is destroyed.
        scene.addItem(item);
        return item;
    }

    // Builds a panel with two known lists: the first callback gives the screens that the action
    // editor offers, the last one the groups that the alarm-viewer editor offers. The caller holds
    // the panel in a local variable, so it is destroyed before the scene and the tag table of the
    // fixture.
    std::unique_ptr<Panel> shown_panel(HmiGraphicsObject* item = nullptr) {
        auto panel = std::unique_ptr<Panel>(new Panel(
            &tags, [] { return QStringList{"Principal", "Alarmas"}; }, {}, {}, {}, {},
            [] { return QStringList{"General", "Calderas"}; }));
        panel->resize(420, 760);
        panel->show();
        if (item) panel->set_object(item);
        // Lets queued work, such as the show and layout events, finish before the test looks at
        // the panel.
        QApplication::processEvents();
        return panel;
    }

    // Declaration order matters for these three: members are destroyed in reverse, so the scene
    // goes first and takes its items with it while the tag table they point to still exists, and
    // the data root goes last.
    test::ScopedDataRoot root;
    TagStore tags;
    QGraphicsScene scene;
};

// Two empty subclasses give the tests two suite names to filter by, with the same set-up behind
// both.
class PropertiesPanel : public PropertiesFixture {};
class PropertiesPanelEditors : public PropertiesFixture {};

// ---- per kind -------------------------------------------------------------------------------

TEST_F(PropertiesPanel, TabsAndControlsFollowTheKind) {
    // One expected state per kind. Each flag says whether a tab or control is live or shown, and
    // `lower` is the minimum of both the width and the height box.
    struct Row {
        const char* kind;
        const char* appearance;
        bool text, shape, input, max_length, password, alarm, pressed, line_button, fill, radius, sides, points;
        double lower;
    };
    const Row rows[] = {
        // kind                 skin          text shape input maxl  pwd  alarm press line fill  rad  sides pts lower
        {"slider", "", false, false, false, false, false, false, false, false, true, false, false, false, 18},
        {"button", "", true, false, false, false, false, false, true, false, true, false, false, false, 18},
        {"bit_switch", "", true, false, false, false, false, false, false, false, true, false, false, false, 18},
        {"text", "text.title", true, false, false, false, false, false, false, false, true, false, false, false, 18},
        {"text_input", "", true, false, true, true, true, false, false, false, true, false, false, false, 18},
        {"numeric_input", "", true, false, true, false, false, false, false, false, true, false, false, false, 18},
        {"shape_line", "", false, true, false, false, false, false, false, true, false, false, false, true, 0.5},
        {"shape_rect", "", false, true, false, false, false, false, false, false, true, true, false, false, 0.5},
        {"shape_polygon", "", false, true, false, false, false, false, false, false, true, false, true, false, 0.5},
        {"shape_free_polygon", "", false, true, false, false, false, false, false, false, true, false, false, true,
         0.5},
        {"image", "", false, false, false, false, false, false, false, false, true, false, false, false, 0.5},
        {"alarm_viewer", "", false, false, false, false, false, true, false, false, true, false, false, false, 18},
    };
    // One panel walks through the whole table, so each row also checks that the state of the
    // previous kind is undone. The pressed-colour controls shown for the button must be hidden
    // again for the bit switch, and the size bound goes from 18 to 0.5 with the first shape and
    // back to 18 with the alarm viewer.
    auto p = shown_panel();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        Json fields = Json::object();
        // An empty entry leaves the kind's own default appearance in place instead of overwriting
        // it with an empty string.
        if (*row.appearance) fields["appearance"] = row.appearance;
        p->set_object(make(row.kind, fields));
        // The text and input tabs stay in the bar and are merely disabled, while the shape tab
        // disappears, hence isTabEnabled for two of them and isTabVisible for the third.
        EXPECT_EQ(p->tabs()->isTabEnabled(p->text_tab_index()), row.text);
        EXPECT_EQ(p->tabs()->isTabVisible(p->shape_tab_index()), row.shape);
        EXPECT_EQ(p->tabs()->isTabEnabled(p->input_tab_index()), row.input);
        EXPECT_EQ(in(*p, "input_max_length")->isEnabled(), row.max_length);
        EXPECT_EQ(in(*p, "input_password")->isEnabled(), row.password);
        // isHidden reports whether the control itself was hidden. isVisible would not do here,
        // since it is also false for a shown control on a tab page that is not the current one.
        EXPECT_EQ(!in(*p, "alarm_viewer")->isHidden(), row.alarm);
        EXPECT_EQ(!in(*p, "button_pressed_check")->isHidden(), row.pressed);
        EXPECT_EQ(!in(*p, "button_pressed_color")->isHidden(), row.pressed);
        EXPECT_EQ(!p->line_color_button()->isHidden(), row.line_button);
        EXPECT_EQ(in(*p, "shape_fill")->isEnabled(), row.fill);
        EXPECT_EQ(in(*p, "shape_corner_radius")->isEnabled(), row.radius);
        EXPECT_EQ(in(*p, "shape_sides")->isEnabled(), row.sides);
        EXPECT_EQ(in(*p, "shape_points")->isEnabled(), row.points);
        EXPECT_EQ(in<QDoubleSpinBox>(*p, "width")->minimum(), row.lower);
        EXPECT_EQ(in<QDoubleSpinBox>(*p, "height")->minimum(), row.lower);
        EXPECT_EQ(!in(*p, "bit_switch_show_text")->isHidden(), std::string(row.kind) == "bit_switch");
        EXPECT_EQ(!in(*p, "button_show_text")->isHidden(), std::string(row.kind) == "button");
        EXPECT_EQ(p->info_label()->text(),
                  qs(row.kind).toUpper() + "  ·  " + qs(p->current()->data.name()));
    }
    p->set_object(make("button", Json{{"name", "Marcha"}, {"tag", "bomba"}}));
    // The tab is chosen before each snapshot because a tab widget draws just its current page.
    p->tabs()->setCurrentIndex(1);
    test::save_snapshot(p.get(), "studio/properties_panel_button_appearance");
    p->set_object(make("shape_line", Json{{"width", 180}, {"height", 3}, {"shape_border_color", "#d64c4c"}}));
    p->tabs()->setCurrentIndex(p->shape_tab_index());
    test::save_snapshot(p.get(), "studio/properties_panel_line_shape");
    p->set_object(make("text_input"));
    p->tabs()->setCurrentIndex(p->input_tab_index());
    test::save_snapshot(p.get(), "studio/properties_panel_text_input");
    p->set_object(make("slider"));
    p->tabs()->setCurrentIndex(0);
    test::save_snapshot(p.get(), "studio/properties_panel_slider_general");
}

// A button's 18 px bound must not fatten a 3 px line selected after it.
TEST_F(PropertiesPanel, ALineAfterAButtonKeepsItsThinHeight) {
    auto p = shown_panel(make("button"));
    HmiGraphicsObject* line = make("shape_line", Json{{"width", 180}, {"height", 3}});
    // The order inside set_object is what counts here: the bound has to drop to 0.5 before the
    // height is loaded. With the button's minimum still in force, setValue(3) would leave 18 in
    // the box.
    p->set_object(line);
    EXPECT_EQ(in<QDoubleSpinBox>(*p, "height")->value(), 3.0);
    // An edit of the name writes the other fields of the form back too, so a wrong height in the
    // box would reach the item here even though nobody touched it.
    set_line(*p, "name", "Línea 1");
    EXPECT_EQ(line->data.height(), 3.0);
    EXPECT_EQ(line->data.width(), 180.0);
}

// ---- store rules ----------------------------------------------------------------------------

TEST_F(PropertiesPanel, RotationAndOpacityAreStoredNormalised) {
    // `typed` is what goes into the spin box, `stored` what the item's field must hold afterwards.
    struct Row {
        const char* id;
        double typed;
        const char* field;
        double stored;
    };
    // A rotation is reduced to the range from 0 up to but not including 360: 370 gives 10, -90
    // gives 270 and 360 gives 0. Opacity is typed in percent and stored as a fraction, so 42
    // becomes 0.42.
    const Row rows[] = {
        {"rotation", 370, "rotation", 10},   {"rotation", -90, "rotation", 270}, {"rotation", 360, "rotation", 0},
        {"rotation", -3600, "rotation", 0},  {"rotation", 45.5, "rotation", 45.5},
        {"opacity", 5, "opacity", 0.05},     {"opacity", 100, "opacity", 1.0},   {"opacity", 42, "opacity", 0.42},
    };
    HmiGraphicsObject* item = make("button");
    auto p = shown_panel(item);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.id) + " " + std::to_string(row.typed));
        set_spin(*p, row.id, row.typed);
        EXPECT_DOUBLE_EQ(item->data.real(row.field), row.stored);
        // The floating remainder of -3600 by 360 is -0.0, which compares equal to 0 and would pass
        // the check above; the sign bit tells the two apart.
        EXPECT_FALSE(std::signbit(item->data.real(row.field)));
    }
    // The rows share one item, so the last rotation row and the last opacity row decide what the
    // graphics item itself shows. This proves that the values reach the scene as well as the
    // record.
    EXPECT_DOUBLE_EQ(item->rotation(), 45.5);
    EXPECT_DOUBLE_EQ(item->opacity(), 0.42);
}

// Follows one button through a series of applies. The steps build on each other: the name, the
// roles and the permission stored early on are expected to survive the later edits.
TEST_F(PropertiesPanel, StoreRulesOfNamesTextsListsAndSecurity) {
    HmiGraphicsObject* item = make("button", Json{{"name", "Marcha"}});
    auto p = shown_panel(item);
    // Loading an item into the panel writes nothing; the security binding appears with the first
    // apply.
    EXPECT_FALSE(item->data.bindings().contains("security"));

    set_line(*p, "name", "   ");
    EXPECT_EQ(item->data.name(), "Marcha");  // blanks keep the old name
    // A name is trimmed before it is stored, and one that is empty after trimming is ignored.
    set_line(*p, "name", "  Paro  ");
    EXPECT_EQ(item->data.name(), "Paro");
    set_line(*p, "text", "  ");
    EXPECT_EQ(item->data.caption(), "  ");  // text as typed

    // After any apply the security binding is complete, with empty values.
    EXPECT_EQ(item->data.bindings()["security"],
              (Json{{"view_permission", ""}, {"operate_permission", ""}, {"view_roles", Json::array()},
                    {"operate_roles", Json::array()}}));

    // The list is split at commas, each part is trimmed and empty parts are dropped: " A , ,B "
    // gives "A", "" and "B", of which A and B are stored.
    set_line(*p, "trend_tags", " A , ,B ");
    EXPECT_EQ(item->data.bindings()["trend_tags"], (Json{"A", "B"}));
    set_line(*p, "view_roles", "ROLE_OPERATOR ,, ROLE_SUPERVISOR ");
    auto* operate = in<KeyedCombo>(*p, "operate_permission");
    // No Return follows, because choosing an entry applies by itself. The roles typed just before
    // must still be there in the binding checked below.
    operate->select_key("TAG_WRITE");
    EXPECT_EQ(operate->currentText(), "Escribir TAGs / operar controles [TAG_WRITE]");
    EXPECT_EQ(item->data.bindings()["security"],
              (Json{{"view_permission", ""}, {"operate_permission", "TAG_WRITE"},
                    {"view_roles", Json{"ROLE_OPERATOR", "ROLE_SUPERVISOR"}}, {"operate_roles", Json::array()}}));
    set_spin(*p, "history_rows", 12);
    EXPECT_EQ(item->data.bindings()["history_rows"], 12);
    // The JSON library treats 12 and 12.0 as equal, so the comparison above would also accept a
    // floating value from the double spin box. The stored type needs its own check.
    EXPECT_TRUE(item->data.bindings()["history_rows"].is_number_integer());

    // An apply does not rewrite the form, so a refresh is needed to see the stored lists in their
    // display form: tags are joined by a bare comma, roles by a comma and a space.
    p->refresh();
    EXPECT_EQ(in<QLineEdit>(*p, "trend_tags")->text(), "A,B");
    EXPECT_EQ(in<QLineEdit>(*p, "view_roles")->text(), "ROLE_OPERATOR, ROLE_SUPERVISOR");
    EXPECT_EQ(in<QLineEdit>(*p, "text")->text(), "  ");

    // An unknown stored permission shows the default entry.
    item->data.ref("bindings")["security"]["view_permission"] = "NO_EXISTE";
    // The previous line changed the data behind the panel's back without a `changed` signal, so
    // the panel has to be told to read it again.
    p->refresh();
    EXPECT_EQ(in<KeyedCombo>(*p, "view_permission")->currentIndex(), 0);
}

// Since an apply covers the whole form, each kind needs a rule for which fields it may write. Four
// kinds are checked in turn on the same panel.
TEST_F(PropertiesPanel, KindsStoreOnlyTheirOwnFields) {
    // A slider: Texto and Entrada Touch are disabled, so its font and input fields stay.
    HmiGraphicsObject* slider = make("slider", Json{{"font_size", 0.0}, {"input_mode", "numeric"},
                                                    {"input_max_length", 7}, {"font_family", ""}});
    // The record is taken before the panel sees the item, so a write during loading would show up
    // too. It is const, and operator[] on a const JSON object must not be given a missing key, so
    // any name added to the list below has to exist in to_dict().
    const Json before = slider->data.to_dict();
    auto p = shown_panel(slider);
    // Disabled controls can still be changed from code. This makes the form differ from the
    // slider's record, so an apply that copied the font fields would be noticed.
    in<QCheckBox>(*p, "font_bold")->setChecked(true);
    in<QDoubleSpinBox>(*p, "font_size")->setValue(30);
    set_line(*p, "name", "Deslizador");
    for (const char* field : {"font_family", "font_size", "font_bold", "font_italic", "font_underline", "text_align_h",
                              "text_align_v", "word_wrap", "input_enabled", "input_mode", "input_max_length",
                              "input_password", "shape_border", "shape_fill"}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(slider->data.get(field), before[field]);
    }

    // An open shape always stores its border, whatever the (disabled) check says.
    HmiGraphicsObject* line = make("shape_line", Json{{"shape_border", false}});
    p->set_object(line);
    auto* border = in<QCheckBox>(*p, "shape_border");
    // The item was made with the border off, yet the check shows on: for an open shape the panel
    // displays the value it will store.
    EXPECT_TRUE(border->isChecked());
    EXPECT_FALSE(border->isEnabled());
    // setChecked works on a disabled box and still emits its signal, which reaches a state that a
    // click could not produce.
    border->setChecked(false);  // toggling applies and reloads
    EXPECT_EQ(line->data.get("shape_border"), true);
    EXPECT_TRUE(border->isChecked());

    // A closed shape: turning the border off disables its controls at once.
    HmiGraphicsObject* rect = make("shape_rect", Json{{"shape_border_color", "#112233"}});
    p->set_object(rect);
    // The automatic button is live just while a border colour of its own is stored, which is why
    // this rectangle is made with one.
    EXPECT_TRUE(in(*p, "shape_border_auto")->isEnabled());
    // The toggle applies without a Return. The three controls checked below must be disabled
    // without another set_object or refresh from the test.
    in<QCheckBox>(*p, "shape_border")->setChecked(false);
    EXPECT_EQ(rect->data.get("shape_border"), false);
    EXPECT_FALSE(in(*p, "shape_border_color")->isEnabled());
    EXPECT_FALSE(in(*p, "shape_border_auto")->isEnabled());
    EXPECT_FALSE(in(*p, "line_width")->isEnabled());

    // "Lados polígono" applies on each step.
    HmiGraphicsObject* polygon = make("shape_polygon");
    p->set_object(polygon);
    // setValue alone must be enough here, so no commit follows.
    in<QSpinBox>(*p, "shape_sides")->setValue(8);
    EXPECT_EQ(polygon->data.shape_sides(), 8);
}

// Editing the name rewrites the limits from their spin boxes as well. A box with two decimals
// would turn 99.123456 into 99.12 although the user never touched it.
TEST_F(PropertiesPanel, LimitsKeepSixDecimals) {
    HmiGraphicsObject* item = make("numeric_display", Json{{"min_value", 0.005}, {"max_value", 99.123456}});
    auto p = shown_panel(item);
    EXPECT_EQ(in<QDoubleSpinBox>(*p, "min_value")->text(), "0.005000");
    set_line(*p, "name", "Caudal");
    EXPECT_DOUBLE_EQ(item->data.min_value(), 0.005);
    EXPECT_DOUBLE_EQ(item->data.max_value(), 99.123456);
    set_spin(*p, "decimals", 3);
    EXPECT_EQ(item->data.get("decimals"), 3);
}

// Zero size, null bold and an empty family stand for values that were never set. The panel fills
// the form with the defaults of the title appearance, and the first apply, here a change of the
// text, turns what is shown into stored values.
TEST_F(PropertiesPanel, ATitleTextShowsItsDefaultFontAndTheFirstApplyStoresIt) {
    HmiGraphicsObject* item = make("text", Json{{"appearance", "text.title"}, {"font_size", 0.0},
                                                {"font_bold", nullptr}, {"font_family", ""}});
    auto p = shown_panel(item);
    EXPECT_EQ(in<QDoubleSpinBox>(*p, "font_size")->value(), 14.0);
    EXPECT_TRUE(in<QCheckBox>(*p, "font_bold")->isChecked());
    EXPECT_EQ(in<QFontComboBox>(*p, "font_family")->currentText(), "Segoe UI");
    EXPECT_EQ(in<KeyedCombo>(*p, "text_align_h")->current_key(), "center");
    // The field shows the label of the appearance, while the record keeps its id, "text.title".
    EXPECT_EQ(in<QLineEdit>(*p, "appearance")->text(), "Título");
    set_line(*p, "text", "PLANTA NORTE");
    EXPECT_EQ(item->data.get("font_size"), 14.0);
    EXPECT_EQ(item->data.get("font_bold"), true);
    EXPECT_EQ(item->data.get("font_italic"), false);
    EXPECT_EQ(item->data.font_family(), "Segoe UI");  // kept, also where the font is not installed
    EXPECT_EQ(item->data.text_align_h(), "center");
    EXPECT_EQ(item->data.text_align_v(), "center");
    p->tabs()->setCurrentIndex(p->text_tab_index());
    test::save_snapshot(p.get(), "studio/properties_panel_title_text");

    // The fallback for an unset alignment depends on the item: the title above starts centred, an
    // input field starts at the left.
    HmiGraphicsObject* input = make("text_input", Json{{"text_align_h", ""}});
    p->set_object(input);
    EXPECT_EQ(in<KeyedCombo>(*p, "text_align_h")->current_key(), "left");
}

// ---- vertices -------------------------------------------------------------------------------

TEST_F(PropertiesPanel, VerticesAreParsedOnlyWhenChanged) {
    // These fractions have more digits than the shown percentages. 0.987654 is 98.7654 %, shown as
    // 98.8, and parsing that text back would store 0.988.
    const Json fine = Json{Json{0.12345, 0.5}, Json{0.987654, 0.25}, Json{0.5, 0.999}};
    HmiGraphicsObject* item = make("shape_free_polygon", Json{{"shape_points", fine}});
    auto p = shown_panel(item);
    // Any other edit leaves the points as stored (the shown text is rounded to 0.1 %).
    set_line(*p, "name", "Contorno");
    EXPECT_TRUE(json_identical(item->data.shape_points(), fine));
    // A second edit through another kind of control, so that the rule is not tied to the name
    // field alone.
    set_spin(*p, "width", 140);
    EXPECT_TRUE(json_identical(item->data.shape_points(), fine));

    // A changed text is parsed and stored.
    set_line(*p, "shape_points", "0,0; 100,0; 50,100");
    EXPECT_EQ(item->data.shape_points(), (Json{Json{0.0, 0.0}, Json{1.0, 0.0}, Json{0.5, 1.0}}));

    // An empty text keeps the stored points.
    set_line(*p, "shape_points", "");
    EXPECT_EQ(item->data.shape_points(), (Json{Json{0.0, 0.0}, Json{1.0, 0.0}, Json{0.5, 1.0}}));
}

// A bad vertex text must cancel the whole apply. The points therefore have to be parsed before any
// other field is written, or the item would end up half changed.
TEST_F(PropertiesPanel, VerticesThatDoNotParseStoreNothing) {
    struct Row {
        const char* text;
        const char* message;
    };
    // "10,10" reads well but gives a single point, which is too few; "a,b; 3" is not made of
    // number pairs. Each has its own message.
    const Row rows[] = {{"10,10", POINTS_COUNT_ERROR}, {"a,b; 3", POINTS_FORMAT_ERROR}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The recorded prompts belong to the fixture and outlive the loop body, so they are
        // cleared to let each row count its own warning.
        prompts.calls.clear();
        HmiGraphicsObject* item = make("shape_triangle", Json{{"x", 10}, {"y", 20}, {"width", 90}, {"height", 80}});
        auto p = shown_panel(item);
        const Json before = item->data.to_dict();
        // Connected after the panel has loaded the item, so it counts what the edits cause and
        // nothing from the set-up.
        Changed changed(item->signals, &GraphicsSignals::changed);
        // Three edits are left pending in the form without a Return. They give the failed apply
        // something to leak: a new name, a new position and a new width.
        in<QLineEdit>(*p, "name")->setText("Otro nombre");
        in<QDoubleSpinBox>(*p, "x")->setValue(300);
        in<QDoubleSpinBox>(*p, "width")->setValue(200);
        set_line(*p, "shape_points", row.text);
        ASSERT_EQ(prompts.of("warning").size(), 1u);
        EXPECT_EQ(prompts.of("warning")[0].title, "Vértices de forma");
        EXPECT_EQ(prompts.of("warning")[0].text, row.message);
        EXPECT_TRUE(json_identical(item->data.to_dict(), before));
        // The record and the graphics item are checked separately, since an apply moves the item
        // in the scene as well as writing its fields.
        EXPECT_EQ(item->pos(), QPointF(10, 20));
        EXPECT_EQ(changed.count(), 0u);
        // The panel is not stuck: a valid text applies everything.
        set_line(*p, "shape_points", "50,0; 100,100; 0,100");
        EXPECT_EQ(item->data.name(), "Otro nombre");
        EXPECT_EQ(item->pos(), QPointF(300, 20));
        EXPECT_EQ(changed.count(), 1u);
    }
}

// ---- notification and re-entrancy ----------------------------------------------------------

TEST_F(PropertiesPanel, AnApplyNotifiesOnceAndDoesNotReload) {
    HmiGraphicsObject* item = make("button", Json{{"name", "Marcha"}, {"x", 0}, {"y", 0}});
    auto p = shown_panel(item);
    Changed changed(item->signals, &GraphicsSignals::changed);
    // None of these three calls applies anything yet. The Return on the name below stores the lot,
    // which is why exactly one `changed` is expected.
    in<QDoubleSpinBox>(*p, "x")->setValue(40);
    in<QDoubleSpinBox>(*p, "y")->setValue(50);
    in<QDoubleSpinBox>(*p, "width")->setValue(150);
    // The blank name is a probe. The item keeps "Marcha", so the form and the record now differ,
    // and the text of the field reveals whether the form was reloaded.
    set_line(*p, "name", "   ");
    EXPECT_EQ(changed.count(), 1u);
    EXPECT_EQ(std::get<0>(changed.at(0)), item);
    EXPECT_EQ(item->pos(), QPointF(40, 50));
    EXPECT_EQ(item->data.x(), 40.0);
    EXPECT_EQ(item->data.width(), 150.0);
    EXPECT_EQ(in<QLineEdit>(*p, "name")->text(), "   ");  // not reloaded by its own `changed`

    // Anyone else's `changed` reloads the form.
    Q_EMIT item->signals->changed(item);
    EXPECT_EQ(in<QLineEdit>(*p, "name")->text(), "Marcha");
    // Moving the item makes it emit `changed` itself, so the form follows a drag with no call from
    // the test.
    item->setPos(70, 80);  // a canvas drag
    EXPECT_EQ(in<QDoubleSpinBox>(*p, "x")->value(), 70.0);
}

// Covers both ways of losing the current object: it is deselected with set_object(nullptr), or it
// is deleted while still selected.
TEST_F(PropertiesPanel, WithoutACurrentObjectEditsDoNothing) {
    HmiGraphicsObject* item = make("button", Json{{"name", "Marcha"}});
    auto p = shown_panel(item);
    p->set_object(nullptr);
    EXPECT_EQ(p->info_label()->text(), "Selecciona un objeto.");
    EXPECT_EQ(in<QLineEdit>(*p, "name")->text(), "Marcha");  // the last values stay shown
    Changed changed(item->signals, &GraphicsSignals::changed);
    // The item still exists in the scene, so an apply that kept using the old pointer would work
    // and rename it. The name checked next rules that out.
    set_line(*p, "name", "Paro");
    EXPECT_EQ(item->data.name(), "Marcha");
    Q_EMIT item->signals->changed(item);  // no longer connected
    // Had the panel still been connected, the signal would have reloaded the form and put "Marcha"
    // back in the field.
    EXPECT_EQ(in<QLineEdit>(*p, "name")->text(), "Paro");

    // A deleted current object leaves nothing dangling.
    HmiGraphicsObject* doomed = make("button");
    p->set_object(doomed);
    // Deleted directly, without telling the panel. The panel must drop its pointer by itself,
    // because the calls below would otherwise use freed memory.
    delete doomed;
    EXPECT_EQ(p->current(), nullptr);
    set_line(*p, "name", "Nada");
    p->refresh();
    // The function has to leave before it opens the colour dialog, not just before it stores the
    // answer, so no prompt may be recorded.
    p->choose_color(false);
    EXPECT_TRUE(prompts.of("color").empty());
}

TEST_F(PropertiesPanel, TheTagFieldAppliesOnEachKeystrokeAndKeepsItsText) {
    HmiGraphicsObject* item = make("numeric_display");
    auto p = shown_panel(item);
    auto* tag = in<QComboBox>(*p, "tag");
    // The three tags of the fixture plus an empty entry at the top, which stands for no tag.
    EXPECT_EQ(tag->count(), 4);
    EXPECT_EQ(tag->itemText(0), "");
    EXPECT_EQ(tag->itemText(1), "Alarma_General");  // case-insensitive order
    EXPECT_EQ(tag->itemText(2), "bomba");
    Changed changed(item->signals, &GraphicsSignals::changed);
    // Seven characters give seven applies, each storing the text typed so far. A name missing from
    // the tag table is stored like any other.
    type_text(tag->lineEdit(), "Sin_Tag");
    EXPECT_EQ(changed.count(), 7u);
    EXPECT_EQ(item->data.tag(), "Sin_Tag");

    tags.add("Caudal");
    tags.add("Presion");
    QApplication::processEvents();  // one deferred reload for both
    // Four entries plus the two new tags. The typed "Sin_Tag" does not become an entry of the
    // list.
    EXPECT_EQ(tag->count(), 6);
    // Emptying an editable combo box also empties its edit line, so the reload has to save the
    // typed text and put it back. If it did that with signals active, the item's tag would be
    // overwritten on the way; the count of 7 below shows that it is not.
    EXPECT_EQ(tag->currentText(), "Sin_Tag");
    p->reload_tags();
    EXPECT_EQ(tag->currentText(), "Sin_Tag");
    EXPECT_EQ(changed.count(), 7u);  // a reload writes nothing
    EXPECT_EQ(item->data.tag(), "Sin_Tag");
}

// ---- editors: colours ------------------------------------------------------------------------

TEST_F(PropertiesPanelEditors, ColourTable) {
    // One colour operation per row: the item to make, the call, what the colour dialog must be
    // opened with, and the fields that may change when a colour is picked.
    struct Row {
        const char* name;
        const char* kind;
        Json fields;
        std::function<void(Panel&)> operation;
        const char* title;    // of the colour dialog
        const char* initial;  // where it starts
        Json stored;          // after the answer #0a0b0c
    };
    // Wraps a member function without arguments into a callable that takes the panel. choose_color
    // needs a flag, so its rows spell out a lambda instead.
    const auto call = [](void (Panel::*op)()) { return [op](Panel& p) { (p.*op)(); }; };
    // A valid stored colour is where the dialog starts. Without one, the pressed and border
    // colours start from the item's colour darkened by 135, which divides each channel by 1.35:
    // #2d84c6 is 45, 132, 198 and becomes 33, 98, 147, or #216293. When that colour is invalid
    // too, each operation has a fixed start of its own. The line rows also empty the border
    // colour, so that the new line colour is not overridden by it.
    const Row rows[] = {
        {"active colour", "button", Json{{"color", "#2d84c6"}}, [](Panel& p) { p.choose_color(false); }, "",
         "#2d84c6", Json{{"color", "#0a0b0c"}}},
        {"inactive colour", "button", Json{{"off_color", "#4a535c"}}, [](Panel& p) { p.choose_color(true); }, "",
         "#4a535c", Json{{"off_color", "#0a0b0c"}}},
        {"text colour, none stored", "text", Json{{"text_color", ""}}, call(&Panel::choose_text_color),
         "Color de texto", "#ffffff", Json{{"text_color", "#0a0b0c"}}},
        {"pressed, colour invalid", "button", Json{{"color", "rojo"}, {"button_pressed_color", ""}},
         call(&Panel::choose_button_pressed_color), "Color al presionar", "#1f5d8d",
         Json{{"button_pressed_color", "#0a0b0c"}}},
        {"pressed, from the colour", "button", Json{{"color", "#2d84c6"}, {"button_pressed_color", ""}},
         call(&Panel::choose_button_pressed_color), "Color al presionar", "#216293",
         Json{{"button_pressed_color", "#0a0b0c"}}},
        {"border, none stored", "shape_rect", Json{{"color", "#2d84c6"}, {"shape_border_color", ""}},
         call(&Panel::choose_shape_border_color), "Color del borde", "#216293",
         Json{{"shape_border_color", "#0a0b0c"}}},
        {"border, colour invalid", "shape_rect", Json{{"color", "rojo"}, {"shape_border_color", ""}},
         call(&Panel::choose_shape_border_color), "Color del borde", "#334155",
         Json{{"shape_border_color", "#0a0b0c"}}},
        {"border stored", "shape_ellipse", Json{{"shape_border_color", "#ABCDEF"}},
         call(&Panel::choose_shape_border_color), "Color del borde", "#abcdef",
         Json{{"shape_border_color", "#0a0b0c"}}},
        {"line with a border colour", "shape_line", Json{{"color", "#2d84c6"}, {"shape_border_color", "#d64c4c"}},
         call(&Panel::choose_line_color), "Color de línea", "#d64c4c",
         Json{{"color", "#0a0b0c"}, {"shape_border_color", ""}}},
        {"line, colour invalid", "shape_polyline", Json{{"color", "rojo"}, {"shape_border_color", ""}},
         call(&Panel::choose_line_color), "Color de línea", "#2d84c6",
         Json{{"color", "#0a0b0c"}, {"shape_border_color", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cancel and accept each get a fresh item and panel, so the accepted run does not depend
        // on what the cancelled one left behind.
        for (const bool cancel : {true, false}) {
            prompts.calls.clear();
            // An invalid QColor is what Qt's colour dialog returns on cancel. The valid answer is
            // written in capitals, while the record is expected in lower case.
            prompts.color_answer = cancel ? QColor() : QColor("#0A0B0C");
            HmiGraphicsObject* item = make(row.kind, row.fields);
            auto p = shown_panel(item);
            const Json before = item->data.to_dict();
            Changed changed(item->signals, &GraphicsSignals::changed);
            row.operation(*p);
            const auto asked = prompts.of("color");
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].title, row.title);
            EXPECT_EQ(asked[0].text, row.initial);
            if (cancel) {
                EXPECT_TRUE(json_identical(item->data.to_dict(), before));
                EXPECT_EQ(changed.count(), 0u);
                continue;
            }
            // The expected record is the old one with just the listed keys replaced. A colour
            // choice must therefore not run the ordinary apply, which would also add the security
            // binding and fail the comparison.
            Json expected = before;
            for (const auto& [key, value] : row.stored.items()) expected[key] = value;
            EXPECT_TRUE(json_identical(item->data.to_dict(), expected)) << item->data.to_dict().dump();
            EXPECT_EQ(changed.count(), 1u);
        }
    }
}

TEST_F(PropertiesPanelEditors, ColourButtonsShowTheirColours) {
    HmiGraphicsObject* line = make("shape_line", Json{{"color", "#2d84c6"}, {"shape_border_color", "#f0e68c"}});
    auto p = shown_panel(line);
    // The caption shows the stored border colour rather than the item's colour, in capitals.
    EXPECT_EQ(p->line_color_button()->text(), "🎨 Color de línea · #F0E68C");
    EXPECT_TRUE(p->line_color_button()->styleSheet().contains("color: #111827"));  // light colour, dark ink
    EXPECT_EQ(in<QPushButton>(*p, "shape_border_color")->text(), "#F0E68C");
    prompts.color_answer = QColor("#123456");
    // The click goes through the real connection of the button; the recorded prompt answers with
    // #123456 at once, so no dialog blocks the test.
    p->line_color_button()->click();
    EXPECT_EQ(p->line_color_button()->text(), "🎨 Color de línea · #123456");
    EXPECT_TRUE(p->line_color_button()->styleSheet().contains("color: #ffffff"));
    // Choosing a line colour cleared the border colour, so the border button falls back to its
    // automatic caption.
    EXPECT_EQ(in<QPushButton>(*p, "shape_border_color")->text(), "Color automático");

    HmiGraphicsObject* rect = make("shape_rect", Json{{"color", "#2d84c6"}, {"shape_border_color", ""}});
    p->set_object(rect);
    EXPECT_TRUE(p->line_color_button()->isHidden());
    EXPECT_FALSE(in(*p, "shape_border_auto")->isEnabled());
    prompts.color_answer = QColor("#eeeeee");
    in<QPushButton>(*p, "shape_border_color")->click();
    EXPECT_EQ(rect->data.shape_border_color(), "#eeeeee");
    EXPECT_TRUE(in(*p, "shape_border_auto")->isEnabled());
    // Going back to automatic stores an empty string, not the colour that automatic would
    // currently give.
    in<QPushButton>(*p, "shape_border_auto")->click();
    EXPECT_EQ(rect->data.shape_border_color(), "");
    EXPECT_EQ(in<QPushButton>(*p, "shape_border_color")->text(), "Color automático");

    HmiGraphicsObject* text = make("text", Json{{"text_color", "#fafafa"}});
    p->set_object(text);
    EXPECT_EQ(in<QPushButton>(*p, "text_color")->text(), "#FAFAFA");
    // The text colour button uses a dark ink of its own. The semicolon belongs to the check:
    // without it "#111" would also match the "#111827" used by the line button.
    EXPECT_TRUE(in<QPushButton>(*p, "text_color")->styleSheet().contains("color: #111;"));
}

// An empty stored colour means automatic mode. The check box switches between the modes and has no
// field of its own, so its state has to follow from whether a colour is stored.
TEST_F(PropertiesPanelEditors, PressedColourMode) {
    HmiGraphicsObject* button = make("button", Json{{"color", "#2d84c6"}, {"button_pressed_color", ""}});
    auto p = shown_panel(button);
    auto* check = in<QCheckBox>(*p, "button_pressed_check");
    auto* colour = in<QPushButton>(*p, "button_pressed_color");
    EXPECT_FALSE(check->isChecked());
    EXPECT_FALSE(colour->isEnabled());
    EXPECT_EQ(colour->text(), "Automático · más oscuro");

    Changed changed(button->signals, &GraphicsSignals::changed);
    // Turning the mode on needs a concrete colour to store, since an empty one would mean
    // automatic again. The darkened item colour is used, so the button looks as before until the
    // user picks another.
    check->setChecked(true);
    EXPECT_EQ(button->data.button_pressed_color(), "#216293");  // #2d84c6 darker by 135
    EXPECT_EQ(changed.count(), 1u);
    EXPECT_TRUE(colour->isEnabled());
    EXPECT_EQ(colour->text(), "#216293");
    EXPECT_TRUE(prompts.of("color").empty());  // no dialog for the mode

    check->setChecked(false);
    EXPECT_EQ(button->data.button_pressed_color(), "");
    EXPECT_FALSE(colour->isEnabled());
    EXPECT_EQ(colour->text(), "Automático · más oscuro");

    // The pressed-colour dialog turns the mode on; an apply with the check off clears it.
    prompts.color_answer = QColor("#224466");
    // The check is off at this moment. The call has to turn it on along with storing the colour,
    // or the next apply would empty the field again.
    p->choose_button_pressed_color();
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(button->data.button_pressed_color(), "#224466");
    p->tabs()->setCurrentIndex(1);
    test::save_snapshot(p.get(), "studio/properties_panel_pressed_colour");

    HmiGraphicsObject* invalid = make("button", Json{{"color", "rojo"}, {"button_pressed_color", ""}});
    p->set_object(invalid);
    in<QCheckBox>(*p, "button_pressed_check")->setChecked(true);
    // An invalid item colour is replaced by #2d84c6 before darkening, which gives #216293. The
    // dialog in the colour table starts from #1f5d8d for the same kind of item.
    EXPECT_EQ(invalid->data.button_pressed_color(), QColor("#2d84c6").darker(135).name().toStdString());
}

// ---- editors: appearance ---------------------------------------------------------------------

TEST_F(PropertiesPanelEditors, AppearanceFromTheCatalogueKeepsTheObject) {
    // Events and bindings with real content, so that losing them in a change of appearance cannot
    // go unnoticed. Both are compared again after the catalogue choice and after the image choice.
    const Json events = Json{{"on_click", Json{Json{{"type", "TOGGLE_BIT"}, {"tag", "bomba"}}}},
                             {"on_press", Json::array()}, {"on_release", Json::array()}};
    const Json bindings = Json{{"trend_tags", Json{"Nivel"}}, {"dynamics", Json{{"visibility", Json::object()}}}};
    HmiGraphicsObject* item = make("bit_switch", Json{{"name", "Lámpara"}, {"tag", "bomba"}, {"events", events},
                                                      {"bindings", bindings}, {"x", 30}, {"y", 40}});
    // Other parts of a project can refer to an item by its id, so a change of kind must alter the
    // existing object and not create a new identity.
    const std::string id = item->data.object_id();
    auto p = shown_panel(item);

    // No gallery installed: nothing happens.
    const Json untouched = item->data.to_dict();
    // The chooser is empty here because TearDown clears it after each test.
    p->choose_appearance();
    EXPECT_TRUE(json_identical(item->data.to_dict(), untouched));

    std::string asked_kind, asked_id;
    std::optional<AppearanceChoice> answer;  // cancelled first
    // The lambda reads `answer` by reference when it is called, so the test changes the next reply
    // by assigning to the variable. Left empty, it acts as a cancelled gallery.
    set_appearance_chooser([&](QWidget* parent, const std::string& kind, const std::string& appearance) {
        EXPECT_EQ(parent, p.get());
        asked_kind = kind;
        asked_id = appearance;
        return answer;
    });
    p->choose_appearance();
    EXPECT_EQ(asked_kind, "bit_switch");
    EXPECT_EQ(asked_id, untouched["appearance"].get<std::string>());
    EXPECT_TRUE(json_identical(item->data.to_dict(), untouched));

    // The lookup result is dereferenced without a check, so this id must exist in the catalogue.
    const AppearanceSpec skin = *gallery().get("button.flat.green");
    // A choice carries either a catalogue entry or the data of a user image; the unused half stays
    // empty.
    answer = AppearanceChoice{skin, std::nullopt};
    Changed changed(item->signals, &GraphicsSignals::changed);
    p->choose_appearance();
    // The skin belongs to another kind, so the bit switch turns into a button. Kind, appearance
    // and both colours come from the skin, while identity, name, tag, bindings, events and
    // position stay with the object.
    EXPECT_EQ(item->data.kind(), "button");
    EXPECT_EQ(item->data.appearance(), "button.flat.green");
    EXPECT_EQ(item->data.color(), skin.default_color);
    EXPECT_EQ(item->data.off_color(), skin.default_off_color);
    EXPECT_EQ(item->data.object_id(), id);
    EXPECT_EQ(item->data.name(), "Lámpara");
    EXPECT_EQ(item->data.tag(), "bomba");
    EXPECT_EQ(item->data.bindings(), bindings);
    EXPECT_EQ(item->data.events(), events);
    EXPECT_EQ(item->pos(), QPointF(30, 40));
    // At least one notification is required, and the exact number is left open because the change
    // touches several properties of the item.
    EXPECT_GE(changed.count(), 1u);
    EXPECT_EQ(p->info_label()->text(), "BUTTON  ·  Lámpara");
    EXPECT_EQ(in<QLineEdit>(*p, "appearance")->text(), qs(skin.label));
    EXPECT_FALSE(in(*p, "button_pressed_check")->isHidden());  // reloaded for the new kind

    // A small picture is encoded to PNG in memory and passed as base64, the form in which the
    // record stores it, so the test needs no file.
    QImage logo(8, 8, QImage::Format_ARGB32);
    logo.fill(QColor("#27804a"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    const std::string logo_b64 = png.toBase64().toStdString();
    answer = AppearanceChoice{std::nullopt, Json{{"name", "Logo"}, {"image_b64", logo_b64}}};
    p->choose_appearance();
    EXPECT_EQ(item->data.kind(), "image");
    EXPECT_EQ(item->data.appearance(), "user.image");
    EXPECT_EQ(item->data.image_b64(), logo_b64);
    // The stored text alone would not prove much. A picture that is not null means that the base64
    // was decoded and the PNG read.
    EXPECT_FALSE(item->shown_picture().isNull());
    EXPECT_EQ(item->data.bindings(), bindings);  // dynamics left as they were
    EXPECT_EQ(item->data.events(), events);
    EXPECT_EQ(p->info_label()->text(), "IMAGE  ·  Lámpara");
    // The bound follows the new kind without another set_object: 18 for the button, 0.5 for the
    // image.
    EXPECT_FLOAT_EQ(static_cast<float>(in<QDoubleSpinBox>(*p, "width")->minimum()), 0.5f);
}

// ---- editors: actions, alarm viewer, dynamics ----------------------------------------------

TEST_F(PropertiesPanelEditors, ActionsAreStoredWithOneNotification) {
    HmiGraphicsObject* item = make("button", Json{{"name", "Marcha"}});
    auto p = shown_panel(item);
    const Json before = item->data.to_dict();
    {
        // edit_actions does not return while its dialog is open, so the driver has to be set up
        // beforehand and acts from inside the modal loop. The braces end its life before the
        // second driver is created.
        ModalDriver cancel([](QWidget* modal) {
            auto* dialog = qobject_cast<ActionEditorDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->reject();
        });
        p->edit_actions();
        // Without this check the test would also pass if no dialog had opened, since the item is
        // unchanged in that case too.
        EXPECT_TRUE(cancel.fired());
        EXPECT_TRUE(json_identical(item->data.to_dict(), before));
    }
    Changed changed(item->signals, &GraphicsSignals::changed);
    QStringList screens;
    ModalDriver fill([&](QWidget* modal) {
        // A failing ASSERT inside the lambda returns from the lambda and not from the test, so
        // later steps still run and the dialog is left unanswered.
        auto* dialog = qobject_cast<ActionEditorDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // The names are copied out while the dialog exists and compared after it has closed.
        for (int i = 0; i < dialog->screen_choice()->count(); ++i) screens << dialog->screen_choice()->itemText(i);
        // The event, the type and the tag are set before add_action, which builds the action from
        // the current choices. accept then hands the list back to the panel.
        dialog->event_choice()->select_key("on_press");
        dialog->type_choice()->select_key("SET_BIT");
        dialog->tag_choice()->setCurrentText("bomba");
        dialog->add_action();
        dialog->accept();
    });
    p->edit_actions();
    ASSERT_TRUE(fill.fired());
    EXPECT_EQ(screens, (QStringList{"Principal", "Alarmas"}));
    EXPECT_EQ(item->data.event_actions("on_press"), (Json{Json{{"type", "SET_BIT"}, {"tag", "bomba"}}}));
    EXPECT_EQ(changed.count(), 1u);
    EXPECT_EQ(item->data.name(), "Marcha");
}

TEST_F(PropertiesPanelEditors, AlarmViewerEditorServesAlarmViewersOnly) {
    HmiGraphicsObject* button = make("button");
    auto p = shown_panel(button);
    const Json before = button->data.to_dict();
    // The record is compared to show that the call leaves a button alone, and that it returns at
    // all shows that nothing modal was opened.
    p->edit_alarm_viewer();  // no dialog (a ModalDriver would never fire)
    EXPECT_TRUE(json_identical(button->data.to_dict(), before));

    HmiGraphicsObject* viewer = make("alarm_viewer");
    p->set_object(viewer);
    p->tabs()->setCurrentIndex(p->data_tab_index());
    test::save_snapshot(p.get(), "studio/properties_panel_alarm_viewer");
    const Json stored = viewer->data.to_dict();
    {
        ModalDriver cancel([](QWidget* modal) {
            ASSERT_NE(qobject_cast<AlarmViewerConfigDialog*>(modal), nullptr);
            qobject_cast<QDialog*>(modal)->reject();
        });
        p->edit_alarm_viewer();
        EXPECT_TRUE(cancel.fired());
        EXPECT_TRUE(json_identical(viewer->data.to_dict(), stored));
    }
    Changed changed(viewer->signals, &GraphicsSignals::changed);
    // Both variables are filled inside the driver and read after the dialog has gone.
    Json shown;
    QStringList groups;
    ModalDriver accept([&](QWidget* modal) {
        auto* dialog = qobject_cast<AlarmViewerConfigDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        shown = dialog->value();
        // Collects the entries of all the combo boxes in the dialog, so the test does not depend
        // on which one holds the groups.
        for (QComboBox* combo : dialog->findChildren<QComboBox*>())
            for (int i = 0; i < combo->count(); ++i) groups << combo->itemText(i);
        dialog->accept();
    });
    p->edit_alarm_viewer();
    ASSERT_TRUE(accept.fired());
    // The viewer has no settings stored yet, so the dialog must open with the normalised form of
    // an empty configuration. Accepting it unchanged writes those defaults into the binding.
    EXPECT_EQ(shown, normalize_alarm_viewer_config(Json::object()));
    EXPECT_EQ(viewer->data.bindings()["alarm_viewer"], shown);
    EXPECT_TRUE(groups.contains("Calderas"));
    EXPECT_GE(changed.count(), 1u);
}

// Stands in for the studio window: a widget that also implements the interface for opening the
// dynamics editor. It records each call, so the test can check the item and the section that were
// passed.
class FakeHostWindow : public QWidget, public DynamicsEditorHost {
public:
    void open_dynamics_for_object(HmiGraphicsObject* item, const QString& section) override {
        calls.emplace_back(item, section);
    }
    std::vector<std::pair<HmiGraphicsObject*, QString>> calls;
};

// The panel does not edit dynamics itself but looks for a window that can. Three places are tried:
// a plain window, a host as the direct parent, and a floating dock that belongs to the host.
TEST_F(PropertiesPanelEditors, DynamicsGoToTheWindowThatOffersThem) {
    HmiGraphicsObject* item = make("tank");
    QWidget bare;
    // The panel is a child of a widget on the stack, which deletes it at the end of the test; that
    // is why it is a bare `new` without a smart pointer.
    auto* alone = new Panel(&tags, {}, {}, {}, {}, {}, {}, &bare);
    alone->set_object(item);
    const Json before = item->data.to_dict();
    alone->edit_dynamics();  // a window without the operation: nothing
    EXPECT_TRUE(json_identical(item->data.to_dict(), before));

    FakeHostWindow host;
    auto* docked = new Panel(&tags, {}, {}, {}, {}, {}, {}, &host);
    docked->set_object(item);
    // Goes through the button, so its connection is covered as well; the other two cases call the
    // function directly.
    in<QPushButton>(*docked, "edit_dynamics")->click();
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].first, item);
    EXPECT_EQ(host.calls[0].second, "general");

    // A floating dock is a window of its own; it still belongs to the studio window.
    auto* dock = new QDockWidget(QStringLiteral("Propiedades"), &host);
    // Created without a parent: setWidget hands the panel over to the dock, and the dock is owned
    // by the host.
    auto* floating = new Panel(&tags);
    dock->setWidget(floating);
    dock->setFloating(true);
    // Confirms the premise of this case. window() stops at the floating dock, which does not offer
    // the operation, so the panel has to climb on through the parents to reach the host.
    ASSERT_EQ(floating->window(), dock);
    floating->set_object(item);
    floating->edit_dynamics();
    // The count includes the call from the docked panel above, so 2 means exactly one more.
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[1].first, item);
}

}  // namespace
}  // namespace orva_properties_test
