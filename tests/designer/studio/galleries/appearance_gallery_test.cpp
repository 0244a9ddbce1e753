// The appearance gallery on a small application folder (2 built-in rows) with one "Mi
// Galería" image (offscreen, private data root, recording prompts): the current skin and
// its tooltip, the first entry for "default", searches over gallery rows and skins, the
// categories, the results of OK, and the properties panel's chooser.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

#include "core/base/strings.h"
#include "designer/dialogs/modal_driver.h"
#include "designer/panels/panel_seams.h"
#include "designer/studio/galleries/appearance_gallery_dialog.h"
#include "gallery/appearance_catalogue.h"
#include "tests/support/dialogs/gallery_fixture.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

// Fills a small gallery with two built-in rows and one user row, then checks what the appearance
// dialog lists, marks and returns. gtest builds a new fixture object for each test, so the rows
// are in place before a dialog is constructed. The tests read the dialog's widgets directly and
// mostly end with accept_selected(), after which the outcome is in result(), selected_spec and
// selected_user_item. The last test takes the longer path through the globally installed chooser
// and a real modal run. Expected skins are computed from gallery().all() where a whole set is
// compared.
class AppearanceGallery : public test::DialogTest {
protected:
    AppearanceGallery() {
        fixture.catalogue(Json::array({fixture.builtin_row("lib.pump", "Bomba centrífuga", "Equipos"),
                                       fixture.builtin_row("lib.valve", "Válvula de bola", "Válvulas")}));
        fixture.user_gallery(Json::array({test::GalleryFixture::user_row("user.logo", "Logo planta")}));
    }
    // Gallery rows and skins both keep their id in UserRole + 1, so one reader serves both, and
    // the list order is kept for exact comparison.
    static QStringList ids(const QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->data(Qt::UserRole + 1).toString();
        return out;
    }
    // The skin ids a needle finds under "Todas", in catalogue order.
    static QStringList skins_matching(const std::string& needle) {
        QStringList out;
        for (const AppearanceSpec& s : gallery().all()) {
            // Only the joined text is lowercased, so callers must pass a lower-case needle:
            // "imagen" can match, "IMAGEN" would find nothing here.
            const QString hay = qs(s.label + " " + s.kind + " " + s.category + " " + s.description + " " +
                                   s.appearance_id).toLower();
            if (hay.contains(qs(needle))) out << qs(s.appearance_id);
        }
        return out;
    }

    test::GalleryFixture fixture;
};

TEST_F(AppearanceGallery, CurrentSkinIsSelectedAndMarked) {
    AppearanceGalleryDialog dialog("valve", "valve.ball");
    EXPECT_EQ(dialog.windowTitle(), "Galería total — cambiar objeto");
    QListWidgetItem* current = dialog.list->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(), "Válvula bola");
    EXPECT_TRUE(current->toolTip().endsWith("\n[APARIENCIA ACTUAL]")) << current->toolTip().toStdString();
    EXPECT_TRUE(dialog.description->text().endsWith(" · Válvula bola · Tipo: valve\nAl aplicar, el objeto cambiará a "
                                                    "este tipo gráfico. Se mantienen ID, nombre, texto, TAG, bindings y "
                                                    "acciones."));
    // Gallery rows first, then all 96 skins.
    EXPECT_EQ(dialog.list->count(), 3 + static_cast<int>(gallery().count()));
    dialog.resize(1050, 720);
    test::save_snapshot(&dialog, "studio/appearance_gallery");
}

TEST_F(AppearanceGallery, DefaultAppearanceMakesTheFirstEntryCurrent) {
    AppearanceGalleryDialog dialog("button", "default");
    // No entry has the id "default", so the dialog falls back to row 0, which is lib.pump because
    // the gallery rows come before the skins.
    EXPECT_EQ(dialog.list->currentRow(), 0);
    EXPECT_EQ(dialog.list->currentItem()->text(), "Bomba centrífuga");
    EXPECT_EQ(dialog.list->currentItem()->toolTip(), "Mi Galería · imagen personalizada");
    EXPECT_EQ(dialog.description->text(), "Mi Galería · Imagen personalizada\nEl objeto se transformará en una imagen. "
                                          "Se mantienen ID, nombre, texto, TAG, bindings y acciones.");
    // The wildcard "*" matches each item, so this shows that the fallback selection is not marked
    // as the current skin anywhere in the list.
    for (QListWidgetItem* item : dialog.list->findItems("*", Qt::MatchWildcard))
        EXPECT_FALSE(item->toolTip().contains("[APARIENCIA ACTUAL]"));
}

TEST_F(AppearanceGallery, SearchesAndCategories) {
    AppearanceGalleryDialog dialog;
    // "LOGO" against "Logo planta" shows that the search ignores case, and the empty needle that
    // it then filters nothing out of the category.
    const struct {
        const char* category;
        const char* needle;
        QStringList expected;
    } cases[] = {
        {"Todas", "imagen", QStringList{"lib.pump", "lib.valve", "user.logo"} + skins_matching("imagen")},
        {"Todas", "valve.3way", {"valve.3way.l", "valve.3way.t"}},
        {"Todas", "LOGO", {"user.logo"}},
        {"Mi Galería", "", {"lib.pump", "lib.valve", "user.logo"}},
        {"Mi Galería", "bomba", {"lib.pump"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.category) + " / " + c.needle);
        // The list is read right after these two setters with no event loop run in between, so the
        // dialog has to refilter inside the change signals. A delayed rebuild would leave the
        // previous case's rows here.
        dialog.category->setCurrentText(QString::fromUtf8(c.category));
        dialog.search->setText(QString::fromUtf8(c.needle));
        QStringList got = ids(dialog.list);
        QStringList expected = c.expected;
        // Sorting both sides leaves the relative order of the two 3-way skins out of the check;
        // the other cases compare order as well.
        if (std::string(c.needle) == "valve.3way") {
            got.sort();
            expected.sort();
        }
        EXPECT_EQ(got, expected);
    }
    // A catalogue category lists only its skins.
    dialog.search->clear();
    // The search box had to be emptied first: the last case left "bomba" in it, and that would
    // narrow this category too.
    const AppearanceSpec ball = *gallery().get("valve.ball");
    dialog.category->setCurrentText(qs(ball.category));
    QStringList expected;
    for (const AppearanceSpec& s : gallery().all())
        if (s.category == ball.category) expected << qs(s.appearance_id);
    EXPECT_EQ(ids(dialog.list), expected);
    EXPECT_EQ(dialog.category->itemText(0), "Todas");
    EXPECT_EQ(dialog.category->itemText(1), "Mi Galería");
}

TEST_F(AppearanceGallery, OkReturnsOneResult) {
    {
        AppearanceGalleryDialog dialog("valve", "valve.ball");
        dialog.accept_selected();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_TRUE(dialog.selected_spec);
        EXPECT_EQ(dialog.selected_spec->appearance_id, "valve.ball");
        EXPECT_FALSE(dialog.selected_user_item);
    }
    {
        AppearanceGalleryDialog dialog;
        // Row 2 is user.logo, after lib.pump at 0 and lib.valve at 1.
        dialog.list->setCurrentRow(2);
        dialog.accept_selected();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_TRUE(dialog.selected_user_item);
        EXPECT_EQ((*dialog.selected_user_item)["id"], "user.logo");
        // The result must carry the picture data itself, not just the id of the row.
        EXPECT_FALSE((*dialog.selected_user_item)["image_b64"].get<std::string>().empty());
        EXPECT_FALSE(dialog.selected_spec);
    }
    {
        AppearanceGalleryDialog dialog;
        // A needle without matches empties the list, so there is no current item to accept.
        dialog.search->setText("no existe en ninguna parte");
        dialog.accept_selected();  // nothing current: stays open
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
}

TEST_F(AppearanceGallery, ChooserRunsTheDialog) {
    install_appearance_chooser();
    ASSERT_TRUE(appearance_chooser());
    // The chooser call below blocks in the modal dialog, so the driver has to exist before it. A
    // failed ASSERT_NE returns from this lambda only, not from the test.
    ModalDriver driver([](QWidget* modal) {
        auto* dialog = qobject_cast<AppearanceGalleryDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->list->currentItem()->text(), "Válvula bola");
        dialog->accept_selected();
    });
    const std::optional<AppearanceChoice> choice = appearance_chooser()(nullptr, "valve", "valve.ball");
    // Proves that the dialog really opened and the checks in the lambda ran; without it they could
    // be skipped unnoticed.
    ASSERT_TRUE(driver.fired());
    ASSERT_TRUE(choice);
    ASSERT_TRUE(choice->selected_spec);
    EXPECT_EQ(choice->selected_spec->appearance_id, "valve.ball");
    ModalDriver cancel([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    EXPECT_FALSE(appearance_chooser()(nullptr, "valve", "valve.ball"));
    // The chooser is global, so it is emptied again to keep it from reaching later tests in the
    // same process.
    set_appearance_chooser({});
}

}  // namespace
}  // namespace orva
