// The dynamics editor's widgets on a small application folder (3 built-in rows with real
// PNG files) and a private data root, with the recording prompts:
// - condition loads (operator case, unknown operator, value text), the colour button;
// - the image selector's labels and button states with and without the current-image box,
//   "Buscar nueva…" (imports into "Mi Galería"; a file over 25 MiB is refused unread);
// - the picker: filter, empty hint, icon fallbacks, a damaged user file, hydration on accept.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStringListModel>

#include <gtest/gtest.h>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "designer/dialogs/gallery_icons.h"
#include "designer/dialogs/modal_driver.h"
#include "gallery/image_library.h"
#include "gallery/user_gallery.h"
#include "stage5/ui/dynamics_widgets.h"
#include "tests/support/dialogs/gallery_fixture.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

// Every test here starts from the same state: two tags and a catalogue of three built-in rows,
// written in the constructor so that a widget reading the gallery when it is built already finds
// them. Later tests pick rows by position, so the order pump, valve, tank is part of the contract.
// User pictures are listed after these three, which puts the first one at row 3.
class DynamicsWidgets : public test::DialogTest {
protected:
    DynamicsWidgets() {
        // The order of these two adds is visible later: the name model lists Motor_Run at index 1,
        // right behind its blank entry.
        tags.add("Motor_Run", "", "BOOL");
        tags.add("Nivel", "", "REAL", "SIM", 12.5);
        builtin = Json::array({fixture.builtin_row("lib.pump", "Bomba centrífuga", "Equipos"),
                               fixture.builtin_row("lib.valve", "Válvula bola", "Válvulas"),
                               fixture.builtin_row("lib.tank", "Estanque", "Estanques")});
        fixture.catalogue(builtin);
    }
    // Returns the texts from top to bottom, so a comparison checks order and absence of extra rows
    // as well as content.
    QStringList labels(const QListWidget* list) const {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }

    test::GalleryFixture fixture;
    TagStore tags;
    Json builtin;
};

TEST_F(DynamicsWidgets, ConditionLoadsOperatorAndValueText) {
    ConditionEditor editor(&tags);
    EXPECT_EQ(editor.op->count(), 10);
    // A new editor starts with the text "1", the same text that loading a row without a value
    // gives.
    EXPECT_EQ(editor.value->text(), "1");
    // The rows are loaded one after another into the same editor, so their order matters. "<>" is
    // not an offered operator and leaves the combo as it was, which is NONZERO from the case
    // before. The empty row comes last to show that a load resets the operator to "==" and the
    // value to "1" after ">=" and "abc".
    const struct {
        Json row;
        const char* op;
        const char* value;
        bool value_enabled;
    } cases[] = {
        {Json{{"tag", "Motor_Run"}, {"operator", "nonzero"}}, "NONZERO", "1", false},
        {Json{{"operator", "<>"}, {"value", 2.5}}, "NONZERO", "2.5", false},  // unknown: kept
        {Json{{"operator", ">="}, {"value", "abc"}}, ">=", "abc", true},
        {Json::object(), "==", "1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.dump());
        editor.load(c.row);
        EXPECT_EQ(editor.op->currentText(), c.op);
        EXPECT_EQ(editor.value->text(), c.value);
        // NONZERO needs no comparison value, so the field is disabled there, yet it still shows
        // the loaded text, such as "2.5".
        EXPECT_EQ(editor.value->isEnabled(), c.value_enabled);
    }
    // The round trip is not exact: "  Nivel " comes back without its blanks, and the number 2.5
    // comes back as the text "2.5", because the editor returns what its field holds.
    editor.load(Json{{"tag", "  Nivel "}, {"operator", "<"}, {"value", 2.5}});
    EXPECT_EQ(editor.value_dict(), (Json{{"tag", "Nivel"}, {"operator", "<"}, {"value", "2.5"}}));
}

TEST_F(DynamicsWidgets, TagCombosShareOneNameModelAndKeepTypedNames) {
    // With a null parent no other object owns the model, so the test has to delete it itself.
    QStringListModel* names = make_tag_name_model(&tags, nullptr);
    TagCombo a(names), b(names);
    // Three rows: a blank entry followed by the two tags of the fixture.
    ASSERT_EQ(names->rowCount(), 3);
    EXPECT_EQ(names->index(0).data().toString(), "");
    EXPECT_EQ(names->index(1).data().toString(), "Motor_Run");
    a.setCurrentText(QStringLiteral("Desconocido"));
    // Emits the line edit's signal directly. An editable QComboBox inserts the typed text into its
    // model on Enter by default, and with a shared model that would add "Desconocido" to b as
    // well.
    a.lineEdit()->returnPressed();
    EXPECT_EQ(a.currentText(), "Desconocido");
    EXPECT_EQ(names->rowCount(), 3);  // typing in one combo never changes the others' list
    EXPECT_EQ(b.count(), 3);
    // Both combos are still alive at this point and are destroyed after their model.
    delete names;
}

TEST_F(DynamicsWidgets, ColorButtonShowsUpperCaseAndStoresLowerCase) {
    // The same colour has two spellings: lower case in color(), which is the stored form, and
    // upper case on the button face.
    ColorButton button(QStringLiteral("#ef5350"));
    EXPECT_EQ(button.text(), "#EF5350");
    EXPECT_EQ(button.color(), "#ef5350");
    EXPECT_GE(button.minimumWidth(), 105);
    // The components give "#12abef" when stored and "#12ABEF" when shown, so letters in each of
    // the last two pairs prove the case handling.
    prompts.color_answer = QColor(0x12, 0xAB, 0xEF);
    button.click();
    ASSERT_EQ(prompts.of("color").size(), 1u);
    EXPECT_EQ(prompts.of("color")[0].title, "Seleccionar color dinámico");
    EXPECT_EQ(button.color(), "#12abef");
    EXPECT_EQ(button.text(), "#12ABEF");
    prompts.color_answer = QColor();  // cancelled: unchanged
    button.click();
    EXPECT_EQ(button.color(), "#12abef");
}

TEST_F(DynamicsWidgets, SelectorLabelsAndButtonStates) {
    // The second argument creates the current-image box, which starts ticked. While it is ticked
    // the gallery button is disabled, since the object's own picture is the one in use.
    ImageStateSelector with_box(QStringLiteral("ayuda"), true);
    ASSERT_NE(with_box.use_current, nullptr);
    EXPECT_TRUE(with_box.use_current->isChecked());
    EXPECT_FALSE(with_box.gallery_button->isEnabled());
    EXPECT_EQ(with_box.status->text(), "Se usará la imagen actual del objeto.");
    with_box.use_current->setChecked(false);
    EXPECT_TRUE(with_box.browse_button->isEnabled());
    // Unticking does not bring a picture with it: the status changes from the current-image text
    // to the one for no selection.
    EXPECT_EQ(with_box.status->text(), "Sin imagen seleccionada");

    // Without the box nothing can be ticked: the buttons stay usable.
    ImageStateSelector plain(QStringLiteral("ayuda"));
    EXPECT_EQ(plain.use_current, nullptr);
    for (QPushButton* button : {plain.gallery_button, plain.browse_button, plain.clear_button})
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    // Data without a name is valid: the status falls back to a generic label, and value_dict()
    // reports an empty image_name instead of inventing one.
    plain.load("QUJD");
    EXPECT_EQ(plain.status->text(), "Imagen embebida");
    EXPECT_EQ(plain.value_dict(), (Json{{"use_current_as_false", false}, {"image_b64", "QUJD"}, {"image_name", ""}}));

    // Ticking after an image was chosen keeps it.
    with_box.load("QUJD", "foto.png", false);
    with_box.use_current->setChecked(true);
    // A chosen image's name takes precedence over the current-image text, even with the box
    // ticked. The tick and the image are independent values, and both are returned.
    EXPECT_EQ(with_box.status->text(), "foto.png");
    EXPECT_EQ(with_box.value_dict(),
              (Json{{"use_current_as_false", true}, {"image_b64", "QUJD"}, {"image_name", "foto.png"}}));
    // Clearing removes the image but leaves the tick, so the status returns to the current-image
    // text and not to "Sin imagen seleccionada".
    with_box.clear_image();
    EXPECT_EQ(with_box.status->text(), "Se usará la imagen actual del objeto.");
}

TEST_F(DynamicsWidgets, BrowseNewImportsIntoMyGalleryAndRefusesLargeFiles) {
    const std::string picture = fixture.file("lamp_on.png");
    // The encoded bytes are kept in a variable because they are both written to disk and compared
    // with the imported Base64 below.
    const QByteArray bytes = test::GalleryFixture::png(Qt::yellow);
    write_file_direct(picture, bytes.toStdString());
    ImageStateSelector selector(QStringLiteral("ayuda"), true);
    selector.use_current->setChecked(false);
    // The recording prompts hand out queued paths in place of a file dialog, so the path must be
    // queued before the click.
    prompts.paths.push_back(qs(picture));
    selector.browse_button->click();
    ASSERT_EQ(prompts.of("open_file").size(), 1u);
    EXPECT_EQ(prompts.of("open_file")[0].title, "Seleccionar imagen");
    EXPECT_EQ(selector.status->text(), "lamp_on.png");
    // Kept as the reference for the refused import further down, which must leave the selector
    // exactly like this.
    const Json value = selector.value_dict();
    // The Base64 is that of the file's exact bytes, so importing does not encode the picture
    // again.
    EXPECT_EQ(value["image_b64"], test::GalleryFixture::b64(bytes));
    EXPECT_FALSE(selector.use_current->isChecked());

    // The picker lists it after the built-in rows.
    GalleryImagePickerDialog picker;
    // The gallery name drops the extension: the status above reads "lamp_on.png", the list entry
    // "lamp_on".
    EXPECT_EQ(labels(picker.list), (QStringList{"Bomba centrífuga", "Válvula bola", "Estanque", "lamp_on"}));

    // Over the limit: a warning, nothing read, nothing changed.
    const std::string huge = fixture.file("huge.png");
    {
        QFile file(qs(huge));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Setting the length is enough to get one byte past the limit, with no need to produce
        // picture data of that size.
        ASSERT_TRUE(file.resize(MAX_IMPORT_BYTES + 1));
    }
    prompts.paths.push_back(qs(huge));
    selector.browse_button->click();
    ASSERT_EQ(prompts.of("warning").size(), 1u);
    EXPECT_EQ(prompts.of("warning")[0].title, "Imagen dinámica");
    EXPECT_EQ(prompts.of("warning")[0].text, IMPORT_TOO_LARGE);
    EXPECT_EQ(selector.value_dict(), value);
    // Four entries are the three built-in rows plus lamp_on, so the refused file left no entry in
    // the index.
    EXPECT_EQ(load_gallery_index().size(), 4u);
}

TEST_F(DynamicsWidgets, PickerFiltersAndShowsTheHint) {
    fixture.user_gallery(Json::array({test::GalleryFixture::user_row("user.a", "Foto bomba"),
                                      test::GalleryFixture::user_row("user.b", "Logo")}));
    GalleryImagePickerDialog picker;
    EXPECT_EQ(picker.windowTitle(), "Seleccionar imagen desde la galería");
    EXPECT_EQ(picker.list->count(), 5);
    // The first row is selected on opening, so the info line is filled before the user clicks
    // anything.
    EXPECT_EQ(picker.info->text(), "Imagen seleccionada: Bomba centrífuga · Archivo: lib.pump.png");
    // Matching ignores case ("BOMBA" finds "Foto bomba"), accepts a hit anywhere in the name and
    // trims the needle. Each text filters the full set and not the previous result: "logo" finds
    // its row although "lib.valve" had just hidden it.
    const struct {
        const char* needle;
        QStringList shown;
    } cases[] = {
        {"BOMBA", {"Bomba centrífuga", "Foto bomba"}},
        {"  lib.valve ", {"Válvula bola"}},  // the file name counts
        {"logo", {"Logo"}},
    };
    for (const auto& c : cases) {
        picker.search->setText(QString::fromUtf8(c.needle));
        EXPECT_EQ(labels(picker.list), c.shown) << c.needle;
    }
    picker.search->setText(QStringLiteral("nada"));
    EXPECT_EQ(picker.list->count(), 0);
    // The hint depends on the filtered list being empty: the five rows still exist, but none
    // matches "nada".
    EXPECT_EQ(picker.info->text(), "No hay imágenes en Mi Galería. Usa 'Buscar nueva…' para importar una.");
    // The filter is removed and the size fixed so that the snapshot shows the full list at a
    // repeatable size.
    picker.search->clear();
    picker.resize(760, 520);
    test::save_snapshot(&picker, "studio/dynamics_picker");
}

TEST_F(DynamicsWidgets, RowIconFallbacks) {
    const std::string local = fixture.file("thumb_local.png");
    // Each source is a picture of one plain colour, so a single pixel of the icon tells which
    // source was used.
    const QByteArray red = test::GalleryFixture::png(Qt::red, 20, 10);
    write_file_direct(local, red.toStdString());
    const std::string thumb = fixture.asset("assets/industrial_library_pro/thumbs/blue.png", test::GalleryFixture::png(Qt::blue));
    const std::string green = test::GalleryFixture::b64(test::GalleryFixture::png(Qt::green, 400, 200));
    // The cases walk down the order of preference: local preview file, library thumbnail, then
    // embedded Base64. A source that is missing on disk is passed over, so with "gone.png" absent
    // the blue thumbnail wins over the green data. With no usable source the icon is null.
    const struct {
        const char* what;
        Json row;
        QColor colour;  // invalid: empty icon
    } cases[] = {
        {"local thumbnail first", Json{{"preview_local_path", local}, {"preview_thumb_path", thumb}}, Qt::red},
        {"missing local: library thumbnail",
         Json{{"preview_local_path", fixture.file("gone.png")}, {"preview_thumb_path", thumb}, {"image_b64", green}},
         Qt::blue},
        {"missing thumbnail: Base64", Json{{"preview_thumb_path", "assets/none.png"}, {"image_b64", green}}, Qt::green},
        {"undecodable data", Json{{"preview_image_b64", "@@not an image@@"}}, QColor()},
        {"nothing", Json{{"id", "x"}}, QColor()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QIcon icon = gallery_row_icon(c.row, 96);
        if (!c.colour.isValid()) {
            EXPECT_TRUE(icon.isNull());
            continue;
        }
        ASSERT_FALSE(icon.isNull());
        // The pixmap is requested at the icon's own first size, and the centre pixel is read
        // because it lies away from the edges.
        const QImage image = icon.pixmap(icon.availableSizes().value(0)).toImage();
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).rgb(), c.colour.rgb());
    }
    // Base64 pictures are scaled to fit, keeping their proportions.
    const QIcon scaled = gallery_row_icon(Json{{"image_b64", green}}, 96);
    // The source is 400 by 200: fitting the width to 96 gives a factor of 0.24, and 200 times 0.24
    // is 48.
    EXPECT_EQ(scaled.availableSizes().value(0), QSize(96, 48));
}

TEST_F(DynamicsWidgets, DamagedUserFileListsBuiltInRowsOnly) {
    // The text is not valid JSON. Opening the picker must survive that and still offer the
    // built-in rows.
    fixture.user_gallery_text("{ damaged");
    GalleryImagePickerDialog picker;
    EXPECT_EQ(labels(picker.list), (QStringList{"Bomba centrífuga", "Válvula bola", "Estanque"}));
}

TEST_F(DynamicsWidgets, PickerHydratesOnAcceptOnly) {
    fixture.user_gallery(Json::array({test::GalleryFixture::user_row("user.a", "Foto")}));
    GalleryImagePickerDialog picker;
    // Row 1 is the valve, a different row from the one selected on opening, so the result proves
    // that the current row is used.
    picker.list->setCurrentRow(1);
    picker.accept_selected();
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    ASSERT_TRUE(picker.selected_item);
    EXPECT_EQ((*picker.selected_item)["id"], "lib.valve");
    // The listed row becomes a full item with its picture data on accept. Built-in pictures are
    // dark cyan here and the user picture below is dark red, so one cannot pass for the other.
    EXPECT_EQ((*picker.selected_item)["image_b64"], test::GalleryFixture::b64(test::GalleryFixture::png(Qt::darkCyan)));

    // An id the gallery no longer has keeps the picker open.
    GalleryImagePickerDialog again;
    // Accepting looks the item up by the id stored under UserRole, so changing that id simulates
    // an entry that vanished after the list was filled.
    again.list->currentItem()->setData(Qt::UserRole, QStringLiteral("lib.gone"));
    again.accept_selected();
    EXPECT_FALSE(again.selected_item);
    EXPECT_NE(again.result(), QDialog::Accepted);

    // "Desde galería…" takes the row's file name and clears the current-image box.
    ImageStateSelector selector(QStringLiteral("ayuda"), true);
    selector.use_current->setChecked(false);
    // The click below blocks inside the modal picker, so the code that operates it has to be in
    // place beforehand.
    ModalDriver driver([](QWidget* modal) {
        auto* chooser = qobject_cast<GalleryImagePickerDialog*>(modal);
        ASSERT_NE(chooser, nullptr);
        // Row 3 is the user's picture, the first row after the three built-in ones.
        chooser->list->setCurrentRow(3);
        chooser->accept_selected();
    });
    selector.gallery_button->click();
    ASSERT_TRUE(driver.fired());
    EXPECT_EQ(selector.status->text(), "Foto.png");
    EXPECT_EQ(selector.value_dict()["image_b64"], test::GalleryFixture::b64(test::GalleryFixture::png(Qt::darkRed)));
}

}  // namespace
}  // namespace orva
