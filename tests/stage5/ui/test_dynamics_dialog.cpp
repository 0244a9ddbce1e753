// The dynamics editor on real scene items and a real tag table (offscreen 1920x1080, private
// data root, recording prompts): pre-fill without a binding, the opening tab, the
// validation table with its exact texts and order, value forms after a round trip, what OK,
// Cancel and the close button leave in the item, the live value line and its subscription
// after the dialog is done, and a 16-state multistate record kept whole.
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/hmi_graphics_object.h"
#include "stage5/model/dynamics_model.h"
#include "stage5/ui/dynamics_dialog.h"
#include "stage5/ui/dynamics_widgets.h"
#include "tests/support/dialogs/gallery_fixture.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// Runs DynamicsDialog on real HmiGraphicsObject items and checks both ends of the path: stored
// bindings load into the widgets, and save_and_accept either validates and writes them back or
// reports the errors through the recording prompts. Tests edit the widgets directly, then compare
// the item's bindings, the dialog result and the change signal. The fixture's tag table feeds the
// tag combos, the existence check and the live value line. It is a member, so it outlives the
// items and dialogs that the test bodies create with pointers to it.
class DynamicsEditor : public test::DialogTest {
protected:
    DynamicsEditor() {
        // These two tags are the whole table; the combo count of 3 and the "no existe" cases
        // depend on that.
        tags.add("Motor_Run", "", "BOOL", "SIM", 1);
        tags.add("Nivel", "", "REAL", "SIM", 12.5);
        fixture.catalogue(Json::array());
    }
    // Builds an item with fixed geometry and colors, the numbers the pre-fill test expects to find
    // again. The caller owns it and must keep it alive longer than the dialog, which gets a bare
    // pointer; declaring the item first gives that order.
    std::unique_ptr<HmiGraphicsObject> make_item(const std::string& kind, Json bindings = Json::object()) {
        return std::make_unique<HmiGraphicsObject>(
            HmiObject::from_dict({{"kind", kind}, {"name", "TK-101"}, {"x", 200}, {"y", 50}, {"width", 120},
                                  {"height", 40}, {"color", "#237aaf"}, {"off_color", "#4a535c"},
                                  {"bindings", std::move(bindings)}}),
            &tags, nullptr);
    }
    // The key must name a QDoubleSpinBox field: for another widget type qobject_cast yields null
    // and the call would crash.
    static double real(DynamicsDialog& d, const char* key) {
        return qobject_cast<QDoubleSpinBox*>(d.field(key))->value();
    }
    // Goes through the text and not an index, so a test can enter names missing from the table.
    // That works only with an editable combo, as Qt ignores unlisted text in others.
    static void set_tag(DynamicsDialog& d, const char* key, const char* tag) {
        qobject_cast<QComboBox*>(d.field(key))->setCurrentText(QString::fromUtf8(tag));
    }

    test::GalleryFixture fixture;
    TagStore tags;
};

TEST_F(DynamicsEditor, PrefillsFromTheObjectWithEverySectionDisabled) {
    auto item = make_item("tank");
    DynamicsDialog dialog(item.get(), &tags);
    EXPECT_EQ(dialog.windowTitle(), "Dinámicos del objeto");
    EXPECT_EQ(dialog.tabs->count(), 10);
    const struct {
        const char* key;
        // The horizontal targets start apart from their origins, x from 200 to 300 and width from
        // 120 to 180, while y stays at 50 and height at 40. The source range starts as 0 to 100.
        double value;
    } fields[] = {{"move.x_from", 200}, {"move.x_to", 300},      {"move.y_from", 50},     {"move.y_to", 50},
                  {"size.width_from", 120}, {"size.width_to", 180}, {"size.height_from", 40}, {"size.height_to", 40},
                  {"move.source_min", 0}, {"move.source_max", 100}};
    for (const auto& f : fields) EXPECT_DOUBLE_EQ(real(dialog, f.key), f.value) << f.key;
    // The fill runs from the item's off_color to its color, and the level takes color as well.
    EXPECT_EQ(qobject_cast<ColorButton*>(dialog.field("fill.color_from"))->color(), "#4a535c");
    EXPECT_EQ(qobject_cast<ColorButton*>(dialog.field("fill.color_to"))->color(), "#237aaf");
    EXPECT_EQ(qobject_cast<ColorButton*>(dialog.field("level.color"))->color(), "#237aaf");
    for (const char* section : DYNAMICS_SECTIONS) EXPECT_FALSE(dialog.enabled_box(section)->isChecked()) << section;
    EXPECT_EQ(dialog.current_value->text(), "Valor actual: —");
    // The ten tag combos read one shared list of names.
    const QList<TagCombo*> combos = dialog.findChildren<TagCombo*>();
    // Asserted, not just expected, because combos[0] is read below and must exist.
    ASSERT_EQ(combos.size(), 10);
    // Comparing model pointers proves the sharing; equal contents would also pass with ten
    // separate copies.
    for (TagCombo* combo : combos) EXPECT_EQ(combo->model(), combos[0]->model());
    EXPECT_EQ(combos[0]->count(), 3);  // "", then the table's names
}

TEST_F(DynamicsEditor, OpensOnTheTabOfTheSectionNamed) {
    auto item = make_item("tank");
    const struct {
        // The names are matched without regard to case, as "IMAGE_STATE" and "Move" show. An
        // unknown name ends on General, the same tab as no name.
        const char* initial;  // nullptr: the default
        int tab;
        const char* title;
    } cases[] = {{"IMAGE_STATE", 8, "Imagen 2 estados"}, {"bogus", 7, "General"}, {nullptr, 7, "General"},
                 {"Move", 0, "Mover"}, {"image_multistate", 9, "Imagen multiestado"}};
    for (const auto& c : cases) {
        // The null case calls the constructor without the third argument, so the default itself is
        // tested; passing a converted null string would test something else.
        auto dialog = c.initial ? std::make_unique<DynamicsDialog>(item.get(), &tags, QString::fromUtf8(c.initial))
                                : std::make_unique<DynamicsDialog>(item.get(), &tags);
        EXPECT_EQ(dialog->tabs->currentIndex(), c.tab) << (c.initial ? c.initial : "default");
        EXPECT_EQ(dialog->tabs->tabText(c.tab), c.title);
    }
}

TEST_F(DynamicsEditor, ValidationListsEveryErrorInSectionOrder) {
    // Must outlive the table, since the edit functions that load images capture it by reference.
    const std::string png = test::GalleryFixture::b64(test::GalleryFixture::png(Qt::green));
    const struct {
        const char* what;
        const char* kind;
        // Brings a freshly opened dialog into the state under test; the loop below calls it once,
        // just before saving.
        std::function<void(DynamicsDialog&)> edit;
        QStringList errors;  // empty: accepted
    } cases[] = {
        {"fill without tag", "tank", [](DynamicsDialog& d) { d.enabled_box("fill")->setChecked(true); },
         {"fill: falta seleccionar TAG."}},
        {"fill with an unknown tag", "tank",
         [](DynamicsDialog& d) {
             d.enabled_box("fill")->setChecked(true);
             // The spaces are deliberate: the message quotes 'Nope', so the name is trimmed before
             // it is looked up and reported.
             set_tag(d, "fill.tag", " Nope ");
         },
         {"fill: el TAG 'Nope' no existe."}},
        {"tag names are exact", "tank",
         [](DynamicsDialog& d) {
             d.enabled_box("level")->setChecked(true);
             // The table holds "Nivel"; a lookup that ignored case would accept this name and
             // report nothing.
             set_tag(d, "level.tag", "nivel");
         },
         {"level: el TAG 'nivel' no existe."}},
        {"blink always, no tag", "tank",
         [](DynamicsDialog& d) {
             d.enabled_box("blink")->setChecked(true);
             // With the condition switched off, blinking needs no tag. The next case leaves the
             // box alone and gets the missing tag error, so the condition is on by default.
             qobject_cast<QCheckBox*>(d.field("blink.only_when_condition"))->setChecked(false);
         },
         {}},
        {"blink on condition, no tag", "tank", [](DynamicsDialog& d) { d.enabled_box("blink")->setChecked(true); },
         {"blink: falta seleccionar TAG."}},
        {"two states on a button", "button",
         [&](DynamicsDialog& d) {
             // Tag and both images are filled in, which leaves the object's kind as the only
             // possible complaint.
             d.enabled_box("image_state")->setChecked(true);
             d.condition("image_state")->tag->setCurrentText("Motor_Run");
             d.false_image->load(png, "off.png", false);
             d.true_image->load(png, "on.png");
         },
         {"image_state: esta función está pensada para objetos tipo Imagen."}},
        {"two states without images", "image",
         [](DynamicsDialog& d) {
             d.enabled_box("image_state")->setChecked(true);
             d.condition("image_state")->tag->setCurrentText("Motor_Run");
             // With "use current image" off and no image loaded, the idle state has no source
             // either, so one section yields two messages, active state first.
             d.false_image->use_current->setChecked(false);
         },
         {"image_state: falta seleccionar la imagen del estado activo.",
          "image_state: define la imagen del estado de reposo o activa 'usar imagen actual'."}},
        {"multistate with one image", "image",
         [&](DynamicsDialog& d) {
             d.enabled_box("image_multistate")->setChecked(true);
             set_tag(d, "image_multistate.tag", "Nivel");
             // Only row 1 gets an image. The tag is valid, so the count of one image, below the
             // required two, is the only error.
             d.state_rows[1].image->load(png, "on.png");
         },
         {"image_multistate: configura al menos dos imágenes de estado."}},
        {"two sections, section order", "tank",
         [](DynamicsDialog& d) {
             // Visibility is switched on before move, yet the move message must come first: the
             // order follows the sections and not the edits.
             d.enabled_box("visibility")->setChecked(true);
             d.condition("visibility")->tag->setCurrentText("Falta");
             d.enabled_box("move")->setChecked(true);
         },
         {"move: falta seleccionar TAG.", "visibility: el TAG 'Falta' no existe."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorder belongs to the fixture and is shared by the cases, so calls left from an
        // earlier case would spoil the count.
        prompts.calls.clear();
        auto item = make_item(c.kind);
        // A copy, not a reference; otherwise the final comparison would set the bindings against
        // themselves.
        const Json before = item->data.bindings();
        DynamicsDialog dialog(item.get(), &tags);
        c.edit(dialog);
        dialog.save_and_accept();
        if (c.errors.isEmpty()) {
            EXPECT_TRUE(prompts.calls.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // Accepted cases stop here, because the checks below are for refused input.
            continue;
        }
        ASSERT_EQ(prompts.calls.size(), 1u);
        EXPECT_EQ(prompts.calls[0].kind, "warning");
        EXPECT_EQ(prompts.calls[0].title, "Dinámicos");
        // All errors arrive in a single warning, one per line, and not as one prompt for each.
        EXPECT_EQ(prompts.calls[0].text, c.errors.join('\n'));
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // A refused save must leave the item untouched, including sections that were valid.
        EXPECT_TRUE(json_identical(item->data.bindings(), before));
    }
}

TEST_F(DynamicsEditor, ValueFormsAfterLoadAndSave) {
    Json stored = default_dynamics();
    // The period of 50 is below what the spin box shows, so loading lifts it to 100, and saving
    // then stores 100 without any edit by the user.
    stored["blink"]["period_ms"] = 50;
    // Stored as a number, shown as the text "1" and saved as a string: a round trip changes the
    // type.
    stored["visibility"]["value"] = 1;
    stored["visibility"]["operator"] = "nonzero";
    // The button shows the stored capitals unchanged, while saving writes the color in lower case.
    stored["fill"]["color_from"] = "#EF5350";
    auto item = make_item("tank", Json{{"dynamics", stored}});
    DynamicsDialog dialog(item.get(), &tags, QStringLiteral("visibility"));
    EXPECT_EQ(qobject_cast<QSpinBox*>(dialog.field("blink.period_ms"))->value(), 100);
    EXPECT_EQ(dialog.condition("visibility")->op->currentText(), "NONZERO");
    EXPECT_EQ(dialog.condition("visibility")->value->text(), "1");
    EXPECT_EQ(qobject_cast<ColorButton*>(dialog.field("fill.color_from"))->text(), "#EF5350");
    dialog.condition("visibility")->op->setCurrentText("==");
    dialog.save_and_accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const Json& saved = item->data.bindings()["dynamics"];
    // Json("1") is a string and does not equal the number 1, so this line fails if the value keeps
    // its numeric type.
    EXPECT_EQ(saved["visibility"]["value"], Json("1"));
    EXPECT_EQ(saved["blink"]["period_ms"], 100);
    EXPECT_EQ(saved["fill"]["color_from"], "#ef5350");
}

TEST_F(DynamicsEditor, OkStoresTheRecordAndNotifiesOnce) {
    // Two foreign keys with different fates: "stray" sits inside a dynamics section and is dropped
    // on save, "other" sits beside the dynamics record and must be kept.
    auto item = make_item("tank", Json{{"dynamics", Json{{"move", Json{{"stray", 1}}}}}, {"other", "kept"}});
    // Connected before the dialog exists, so a signal sent while it loads would also be counted
    // and break the expected total of one.
    test::SignalRecorder<HmiGraphicsObject*> changed(item->signals, &GraphicsSignals::changed);
    DynamicsDialog dialog(item.get(), &tags, QStringLiteral("fill"));
    dialog.enabled_box("fill")->setChecked(true);
    set_tag(dialog, "fill.tag", "Nivel");
    dialog.save_and_accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // Asserted so that at(0) below has an entry to read.
    ASSERT_EQ(changed.count(), 1u);
    EXPECT_EQ(std::get<0>(changed.at(0)), item.get());
    const Json& bindings = item->data.bindings();
    EXPECT_EQ(bindings["other"], "kept");
    // The stored record is the one build_config makes from the widgets, so the two must agree
    // after the save.
    EXPECT_EQ(bindings["dynamics"], dialog.build_config());
    EXPECT_FALSE(bindings["dynamics"]["move"].contains("stray"));  // outside the defaults: dropped
    EXPECT_EQ(bindings["dynamics"]["fill"]["tag"], "Nivel");
    EXPECT_EQ(item->dynamics(), bindings["dynamics"]);  // the item took it (configure_dynamics)
    EXPECT_TRUE(item->has_dynamics());
}

TEST_F(DynamicsEditor, CancelAndCloseStoreNothing) {
    Json stored = default_dynamics();
    stored["general"]["tag"] = "Nivel";
    // A key outside the defaults, which a save would drop. Its survival shows that the record was
    // not even rewritten in normalized form.
    stored["general"]["extra"] = Json::array({1, 2});
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "Cancel" : "close button");
        auto item = make_item("tank", Json{{"dynamics", stored}});
        const Json before = item->data.bindings();
        test::SignalRecorder<HmiGraphicsObject*> changed(item->signals, &GraphicsSignals::changed);
        DynamicsDialog dialog(item.get(), &tags);
        // The edits give the dialog something to lose; without them an unwanted save could pass
        // unnoticed.
        dialog.enabled_box("general")->setChecked(true);
        set_tag(dialog, "general.tag", "Motor_Run");
        // The dialog is shown first because QDialog's own close handling turns a close into a
        // rejection only while it is visible.
        dialog.show();
        if (way == 0)
            dialog.reject();
        else
            dialog.close();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(json_identical(item->data.bindings(), before));
        EXPECT_EQ(changed.count(), 0u);
    }
}

TEST_F(DynamicsEditor, LiveValueFollowsTheActiveTagUntilDone) {
    Json stored = default_dynamics();
    stored["general"]["tag"] = "Nivel";
    stored["visibility"]["tag"] = "Motor_Run";
    auto item = make_item("tank", Json{{"dynamics", stored}});
    // No section is named, so the dialog opens on General and the active tag is that section's,
    // Nivel.
    auto dialog = std::make_unique<DynamicsDialog>(item.get(), &tags);
    EXPECT_EQ(dialog->current_value->text(), "Valor actual de Nivel: 12.5");
    tags.set("Motor_Run", 0);  // not the active tag
    EXPECT_EQ(dialog->current_value->text(), "Valor actual de Nivel: 12.5");
    // The REAL value keeps its decimal, "40.0", whereas the BOOL tag further down is shown as
    // plain "1".
    tags.set("Nivel", 40.0);
    EXPECT_EQ(dialog->current_value->text(), "Valor actual de Nivel: 40.0");
    dialog->tabs->setCurrentIndex(5);  // a tab switch alone does not refresh
    // The active tag already follows the new tab although the label still shows the old one.
    EXPECT_EQ(dialog->active_tag(), "Motor_Run");
    EXPECT_EQ(dialog->current_value->text(), "Valor actual de Nivel: 40.0");
    // Motor_Run was set to 0 above, so this is a change of value. It now belongs to the active tag
    // and brings the label up to date.
    tags.set("Motor_Run", 1);
    EXPECT_EQ(dialog->current_value->text(), "Valor actual de Motor_Run: 1");
    set_tag(*dialog, "image_multistate.tag", "Sin_Tabla");
    dialog->tabs->setCurrentIndex(9);
    // The explicit refresh is needed because the tab switch does not update the label and no write
    // to the table concerns this tag. An unknown tag shows a dash in place of a value.
    dialog->refresh_current_value();
    EXPECT_EQ(dialog->current_value->text(), "Valor actual de Sin_Tabla: —");

    // accept() never reaches closeEvent: done() ends the subscription.
    dialog->tabs->setCurrentIndex(5);
    // The unknown tag in the multistate section does not block the save, since that section is not
    // enabled.
    dialog->save_and_accept();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    const QString shown = dialog->current_value->text();
    // Motor_Run is the active tag again, so a subscription still alive would rewrite the label
    // here.
    tags.set("Motor_Run", 0);
    EXPECT_EQ(dialog->current_value->text(), shown);
    dialog.reset();
    tags.set("Motor_Run", 1);  // nothing listens any more (ASan)
}

TEST_F(DynamicsEditor, SixteenStatesAndTheirLabelsSurviveOk) {
    const std::string png = test::GalleryFixture::b64(test::GalleryFixture::png(Qt::magenta));
    Json stored = default_dynamics();
    stored["image_multistate"]["enabled"] = true;
    stored["image_multistate"]["tag"] = "Nivel";
    Json states = Json::array();
    // Values and labels differ from the fixed ones on purpose: row 3 carries 30 and "Modo 3",
    // where an empty record has 3 and "FAULT". A row that fell back to its defaults would be
    // noticed.
    for (int i = 0; i < 16; ++i)
        states.push_back(Json{{"value", i * 10}, {"label", "Modo " + std::to_string(i)}, {"image_b64", png},
                              {"image_name", "m" + std::to_string(i) + ".png"}});
    stored["image_multistate"]["states"] = states;
    auto item = make_item("image", Json{{"dynamics", stored}});
    DynamicsDialog dialog(item.get(), &tags, QStringLiteral("image_multistate"));
    EXPECT_EQ(dialog.state_rows[2].group->title(), "Estado Modo 2");
    EXPECT_DOUBLE_EQ(dialog.state_rows[3].value->value(), 30.0);
    EXPECT_EQ(dialog.state_rows[0].image->status->text(), "m0.png");
    dialog.save_and_accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const Json& saved = item->data.bindings()["dynamics"]["image_multistate"]["states"];
    // Asserted before the loop, which indexes all 16 entries of a const array and must not run
    // past its end.
    ASSERT_EQ(saved.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(saved[i]["label"], "Modo " + std::to_string(i));
        // The comparison is numeric, so 30 and 30.0 both pass; the test does not fix how the
        // number is stored.
        EXPECT_EQ(saved[i]["value"], i * 10);
        EXPECT_EQ(saved[i]["image_name"], "m" + std::to_string(i) + ".png");
    }

    // A record of fewer states fills the rows with the fixed labels and values.
    auto plain = make_item("image");
    DynamicsDialog fresh(plain.get(), &tags);
    // Kept as a copy, so it does not depend on how long the result of build_config lives.
    const Json built = fresh.build_config()["image_multistate"]["states"];
    ASSERT_EQ(built.size(), 4u);
    // The rows count from zero, so the fourth carries the value 3. Unused image fields are present
    // as empty strings, not left out.
    EXPECT_EQ(built[3], (Json{{"value", 3}, {"label", "FAULT"}, {"image_b64", ""}, {"image_name", ""}}));
    EXPECT_EQ(fresh.state_rows[3].group->title(), "Estado FAULT");
}

TEST_F(DynamicsEditor, ReviewPicturesOfTheTenTabs) {
    auto item = make_item("tank");
    DynamicsDialog dialog(item.get(), &tags);
    dialog.show();
    for (int i = 0; i < dialog.tabs->count(); ++i) {
        dialog.tabs->setCurrentIndex(i);
        // Lets pending layout and paint events run, so the picture shows the tab just chosen.
        QApplication::processEvents();
        // The index completes the name, from dynamics_tab_0 to dynamics_tab_9 for the ten tabs.
        // The test fails only if save_snapshot reports failure; it makes no comparison of the
        // pictures itself.
        EXPECT_TRUE(test::save_snapshot(&dialog, QStringLiteral("studio/dynamics_tab_%1").arg(i)));
    }
}

}  // namespace
}  // namespace orva
