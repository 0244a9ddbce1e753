// The component gallery on a small application folder (3 valid built-in rows, 1 faulty, 2
// base components) and the user's gallery and components (offscreen, private data root,
// recording prompts): the list at construction and its notice, the "Todas" order, groups
// and searches, bulk import (good, unreadable, too large), restore from the backup, the
// delete table, the 120 ms debounce, the results of OK, and the committed library.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include "tests/support/runtime_program.h"

#include <gtest/gtest.h>

#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "designer/studio/galleries/component_gallery_dialog.h"
#include "gallery/appearance_catalogue.h"
#include "gallery/component_store.h"
#include "gallery/image_library.h"
#include "gallery/user_gallery.h"
#include "tests/support/dialogs/gallery_fixture.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

// Runs the component gallery dialog over a known mix of built-in rows, user images, base and user
// components and the skin catalogue, and checks listing, import, restore, deletion and results.
// The fixture constructor writes the data before a test builds its dialog. Tests then choose a
// category and needle through show_category(), pick a row through select_id(), trigger an action
// and read back the list and the recorded prompts. File prompts are answered from
// prompts.path_lists, which must be filled before the import starts. The last test leaves the
// fixture aside and loads the library from the source tree.
class ComponentGallery : public test::DialogTest {
protected:
    ComponentGallery() {
        Json rows = Json::array({fixture.builtin_row("lib.pump", "Bomba centrífuga", "Equipos"),
                                 fixture.builtin_row("lib.valve", "Válvula de bola", "Válvulas"),
                                 fixture.builtin_row("lib.tank", "Estanque", "Estanques")});
        // This row names an image that the fixture does not create here, so it is left out of the
        // list and becomes the single diagnostic that the notice reports.
        rows.push_back(Json{{"id", "lib.lost"}, {"label", "Perdida"}, {"asset_path", "assets/none.png"}, {"locked", true}});
        fixture.catalogue(rows);
        // The two empty objects in component.base1 are what its tooltip counts as "2 objetos";
        // component.base2 has none and can still be chosen.
        fixture.components(Json::array({Json{{"id", "component.base1"}, {"name", "Motor con bomba"},
                                             {"objects", Json::array({Json::object(), Json::object()})}, {"locked", true}},
                                        Json{{"id", "component.base2"}, {"name", "Panel"},
                                             {"objects", Json::array()}, {"locked", true}}}));
        fixture.user_gallery(Json::array({test::GalleryFixture::user_row("user.a", "Foto bomba"),
                                          test::GalleryFixture::user_row("user.b", "Logo")}));
        // Added through the store and not as a base row, so it can be deleted. It comes last in
        // load_components(), which DeleteTable relies on.
        add_component("Mi grupo", Json::array({Json::object()}));
    }
    // Writes each row as "kind:id", for example "user:lib.pump", so a comparison covers both.
    // Library rows and the user's own images share the kind "user"; skins are "builtin".
    static QStringList entries(const QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->data(Qt::UserRole).toString() + ":" + list->item(i)->data(Qt::UserRole + 1).toString();
        return out;
    }
    static QStringList skins(const std::function<bool(const AppearanceSpec&)>& keep) {
        QStringList out;
        for (const AppearanceSpec& s : gallery().all())
            if (keep(s)) out << "builtin:" + qs(s.appearance_id);
        return out;
    }
    // An empty needle is contained in any name, so components_named("") gives all components in
    // load order. Other needles must be lower case, as only the name is lowercased.
    static QStringList components_named(const QString& needle) {
        QStringList out;
        for (const Json& c : load_components())
            if (qs(c["name"].get<std::string>()).toLower().contains(needle))
                out << "component:" + qs(c["id"].get<std::string>());
        return out;
    }
    // Signals are blocked while the needle is set so that the text change does not start the
    // delayed rebuild. The explicit rebuild() comes last, when category and needle are both in
    // place, and callers can read the list at once.
    static void show_category(ComponentGalleryDialog& d, const QString& category, const QString& needle = {}) {
        d.select_category(category);
        d.search->blockSignals(true);
        d.search->setText(needle);
        d.search->blockSignals(false);
        d.rebuild();
    }
    // Selects the first row with the id. If there is none, the failure is recorded but the test
    // goes on with whatever row was current before.
    static void select_id(ComponentGalleryDialog& d, const QString& id) {
        for (int i = 0; i < d.list->count(); ++i)
            if (d.list->item(i)->data(Qt::UserRole + 1).toString() == id) return d.list->setCurrentRow(i);
        ADD_FAILURE() << "no entry " << id.toStdString();
    }

    test::GalleryFixture fixture;
};

TEST_F(ComponentGallery, ConstructionListsTheValidLibraryRowsWithTheNotice) {
    ComponentGalleryDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Galería completa de componentes");
    EXPECT_EQ(dialog.category->currentText(), "Biblioteca industrial");
    EXPECT_EQ(entries(dialog.list), (QStringList{"user:lib.pump", "user:lib.valve", "user:lib.tank"}));
    EXPECT_EQ(dialog.list->item(1)->toolTip(), "Biblioteca industrial · Válvulas");
    EXPECT_FALSE(dialog.catalog_notice->isHidden());
    EXPECT_EQ(dialog.catalog_notice->text(),
              "[!] Galería: 1 problema(s) detectado(s). Revise el detalle al posicionar el puntero.");
    EXPECT_EQ(dialog.catalog_notice->toolTip(), qs(gallery_diagnostics().at(0)));
    EXPECT_TRUE(dialog.catalog_notice->toolTip().startsWith("lib.lost"));
    EXPECT_TRUE(dialog.restore_btn->isHidden());  // a problem, but no backup
    // Construction must fill the list exactly once, even though it also sets the starting
    // category.
    EXPECT_EQ(dialog.rebuild_count(), 1);
    dialog.resize(1060, 740);
    test::save_snapshot(&dialog, "studio/component_gallery");
}

TEST_F(ComponentGallery, AllCategoriesGroupsAndSearches) {
    ComponentGalleryDialog dialog;
    const QStringList library{"user:lib.pump", "user:lib.valve", "user:lib.tank"};
    const QStringList mine{"user:user.a", "user:user.b"};
    // The "Industrial · Válvulas" pair shows that category and needle both have to match: "bomba"
    // exists in the library, but not in that group. Under "Todas" the same needle finds "Bomba
    // centrífuga", "Foto bomba" and "Motor con bomba", whatever their case.
    const struct {
        const char* category;
        const char* needle;
        QStringList expected;
    } cases[] = {
        {"Todas", "", library + mine + components_named("") + skins([](const AppearanceSpec&) { return true; })},
        {"Mi Galería", "", mine},
        {"Componentes reutilizables", "", components_named("")},
        {"Industrial · Válvulas", "", {"user:lib.valve"}},
        {"Industrial · Válvulas", "bomba", {}},
        {"Todas", "bomba",
         QStringList{"user:lib.pump", "user:user.a"} + components_named("bomba") + skins([](const AppearanceSpec& s) {
             return qs(s.label + " " + s.kind + " " + s.category).toLower().contains("bomba");
         })},
        {"Biblioteca industrial", "lib.tank", {"user:lib.tank"}},  // the file name counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.category) + " / " + c.needle);
        show_category(dialog, QString::fromUtf8(c.category), QString::fromUtf8(c.needle));
        EXPECT_EQ(entries(dialog.list), c.expected);
    }
    show_category(dialog, "Todas");
    // Index 5 is the first component, after three library rows (0 to 2) and two user images (3 and
    // 4).
    EXPECT_EQ(dialog.list->item(5)->toolTip(), "Base · 2 objetos");
    EXPECT_EQ(dialog.list->item(3)->toolTip(), "Mi Galería · Imagen");
    // Four general entries take indexes 0 to 3, the ten industrial groups 4 to 13, and 13 more
    // follow. "Actuadores" is present although no row of this fixture belongs to it, so groups are
    // listed even when they are empty.
    EXPECT_EQ(dialog.category->count(), 4 + 10 + 13);
    EXPECT_EQ(dialog.category->itemText(4), "Industrial · Estanques");
    EXPECT_EQ(dialog.category->itemText(13), "Industrial · Actuadores");
    dialog.resize(1060, 740);
    test::save_snapshot(&dialog, "studio/component_gallery_all");
}

TEST_F(ComponentGallery, ImportReportsGoodBadAndTooLargeFiles) {
    ComponentGalleryDialog dialog;
    const std::string a = fixture.file("uno.png"), b = fixture.file("dos.png");
    write_file_direct(a, test::GalleryFixture::png(Qt::red).toStdString());
    write_file_direct(b, test::GalleryFixture::png(Qt::blue).toStdString());
    const std::string folder = fixture.file("carpeta.png");  // root reads any file: a folder is unreadable
    QDir().mkpath(qs(folder));
    const std::string huge = fixture.file("enorme.png");
    {
        // The inner scope closes the file before the import looks at it. resize() gives it a
        // length one byte over the limit without writing that much data.
        QFile file(qs(huge));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(MAX_IMPORT_BYTES + 1));
    }
    // Good and bad paths alternate, so importing b also proves that the batch goes on after the
    // folder has failed.
    prompts.path_lists.push_back({qs(a), qs(folder), qs(b), qs(huge)});
    dialog.import_btn->click();
    ASSERT_EQ(prompts.of("open_files").size(), 1u);
    EXPECT_EQ(prompts.of("open_files")[0].title, "Importar imágenes a Mi Galería");
    ASSERT_EQ(prompts.of("warning").size(), 1u);
    const QString text = prompts.of("warning")[0].text;
    EXPECT_EQ(prompts.of("warning")[0].title, "Importación masiva");
    // Errors are listed in the order of selection. Only the start and the end of the text are
    // compared, because the reason given for the folder is left open.
    EXPECT_TRUE(text.startsWith("Importadas: 2\nCon error: 2\n\n• " + qs(folder) + ": ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\n• " + qs(huge) + ": " + IMPORT_TOO_LARGE)) << text.toStdString();
    EXPECT_EQ(dialog.category->currentText(), "Mi Galería");
    // Two images from the constructor plus the two good files.
    EXPECT_EQ(dialog.list->count(), 4);

    // The same file is imported a second time and still adds an entry, so the count goes from 4 to
    // 5.
    prompts.path_lists.push_back({qs(a)});
    dialog.import_user_image();
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_EQ(prompts.of("information")[0].text, "Se importaron 1 imágenes a Mi Galería.");
    EXPECT_EQ(dialog.list->count(), 5);

    // A damaged gallery imports nothing and names the file.
    fixture.user_gallery_text("[1, 2");
    // The picked image is good; the error must name the gallery file, since that is what cannot be
    // parsed.
    prompts.path_lists.push_back({qs(a)});
    dialog.import_user_image();
    // Prompts pile up over the test, so the new warning is at index 1, after the one from the bulk
    // import.
    ASSERT_EQ(prompts.of("warning").size(), 2u);
    EXPECT_TRUE(prompts.of("warning")[1].text.startsWith("Importadas: 0\nCon error: 1\n\n• " + qs(gallery_file()) + ": "));
}

TEST_F(ComponentGallery, RestoreIsOfferedWithAProblemAndABackup) {
    fixture.user_gallery(Json::array({test::GalleryFixture::user_row("user.c", "Tercera")}));  // .bak = a, b
    {
        // The reduced catalogue no longer has lib.lost, so there is no diagnostic left. The cache
        // is cleared so that rows loaded earlier cannot bring it back.
        clear_gallery_cache();
        fixture.catalogue(Json::array({fixture.builtin_row("lib.pump", "Bomba centrífuga", "Equipos")}));
        ComponentGalleryDialog sound;
        EXPECT_TRUE(sound.restore_btn->isHidden());  // a backup alone is not enough
        EXPECT_TRUE(sound.catalog_notice->isHidden());
    }
    fixture.user_gallery_text("{ damaged");
    ComponentGalleryDialog dialog;
    EXPECT_FALSE(dialog.restore_btn->isHidden());
    EXPECT_EQ(dialog.restore_btn->accessibleName(), "Restaurar copia de Mi Galería");
    dialog.restore_btn->click();
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_EQ(prompts.of("information")[0].title, "Mi Galería restaurada");
    EXPECT_EQ(prompts.of("information")[0].text, "Se recuperaron 2 elemento(s) desde la copia validada.");
    EXPECT_EQ(dialog.category->currentText(), "Mi Galería");
    // user.c is gone: the backup was taken when it replaced user.a and user.b, and damaging the
    // file afterwards did not overwrite that backup.
    EXPECT_EQ(entries(dialog.list), (QStringList{"user:user.a", "user:user.b"}));

    // With the backup deleted, the restore is called directly, so the check does not depend on
    // whether the button is shown.
    QFile::remove(qs(user_gallery_backup_file()));
    dialog.restore_user_gallery();
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, "Restaurar Mi Galería");
    EXPECT_EQ(prompts.of("critical")[0].text,
              QStringLiteral("No se pudo restaurar la copia válida.\n\n") + USER_GALLERY_NO_BACKUP);
}

TEST_F(ComponentGallery, DeleteTable) {
    // The id is read back from the store because add_component() was given only a name and
    // objects.
    const std::string user_component = load_components().back()["id"].get<std::string>();
    const struct {
        const char* category;
        QString id;
        const char* kind;  // prompt kind, "" for none
        const char* title;
        const char* text;
        bool removed;
    } cases[] = {
        {"Mi Galería", "user.a", "", "", "", true},
        {"Componentes reutilizables", qs(user_component), "", "", "", true},
        {"Componentes reutilizables", "component.base1", "information", "Componente protegido",
         "Este componente base viene integrado en la librería y no puede eliminarse.", false},
        {"Todas", "valve.ball", "information", "Galería", "Los elementos integrados no se eliminan.", false},
        {"Biblioteca industrial", "lib.valve", "information", "Galería", "Los elementos integrados no se eliminan.",
         false},
    };
    ComponentGalleryDialog dialog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        // Cleared for each case, so the expected size of 1 counts this deletion's prompt alone.
        prompts.calls.clear();
        show_category(dialog, QString::fromUtf8(c.category));
        select_id(dialog, c.id);
        dialog.delete_btn->click();
        // An empty kind starts with the terminating zero and so counts as false: the deletion must
        // then go through without a prompt.
        if (*c.kind) {
            ASSERT_EQ(prompts.calls.size(), 1u);
            EXPECT_EQ(prompts.calls[0].kind, c.kind);
            EXPECT_EQ(prompts.calls[0].title, c.title);
            EXPECT_EQ(prompts.calls[0].text, c.text);
        } else {
            EXPECT_TRUE(prompts.calls.empty());
        }
        show_category(dialog, QString::fromUtf8(c.category));
        // filter() matches substrings; the leading colon ties the match to the start of the id.
        EXPECT_EQ(entries(dialog.list).filter(":" + c.id).isEmpty(), c.removed);
    }
    EXPECT_EQ(load_gallery_index().size(), 4u);  // 3 built-in + user.b

    // A damaged user file refuses the deletion: the diagnostic as a warning, list unchanged.
    show_category(dialog, "Mi Galería");
    const QStringList before = entries(dialog.list);
    fixture.user_gallery_text("{ damaged");
    prompts.calls.clear();
    // The file is already damaged, but the dialog has not rebuilt, so user.b is still there to
    // select. The damage is met only when the deletion is tried.
    select_id(dialog, "user.b");
    dialog.delete_custom();
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].kind, "warning");
    EXPECT_EQ(prompts.calls[0].title, "Galería");
    EXPECT_EQ(prompts.calls[0].text, qs(user_gallery_diagnostics().at(0)));
    EXPECT_EQ(entries(dialog.list), before);
}

TEST_F(ComponentGallery, TypingRebuildsOnceAfterTheDelay) {
    ComponentGalleryDialog dialog;
    const int before = dialog.rebuild_count();
    // Neither the category change nor the three texts may rebuild at once. They have to end in one
    // shared rebuild, so the count goes from before to before + 1, not + 4.
    dialog.select_category("Todas");
    for (const char* text : {"b", "bo", "bom"}) dialog.search->setText(QString::fromUtf8(text));
    EXPECT_EQ(dialog.rebuild_count(), before);
    // The 30 s is only an upper bound for slow machines; the wait ends as soon as the count rises.
    EXPECT_TRUE(test::wait_until([&] { return dialog.rebuild_count() > before; }, 30000));
    // Gives a surplus rebuild that is already due the chance to run before the exact count is
    // checked.
    QApplication::processEvents();
    EXPECT_EQ(dialog.rebuild_count(), before + 1);
    EXPECT_EQ(entries(dialog.list).first(), "user:lib.pump");
    // The icons of the rows are drawn once per dialog.
    const int icons = dialog.icon_cache().size();
    // The same rows are built again, so the cache must not grow; a larger size would mean that
    // icons are stored again under new keys.
    dialog.rebuild();
    EXPECT_EQ(dialog.icon_cache().size(), icons);
}

TEST_F(ComponentGallery, OkSetsExactlyOneResult) {
    ComponentGalleryDialog dialog;
    const struct {
        const char* category;
        const char* id;
        int which;  // 0 spec, 1 user item, 2 component
    } cases[] = {{"Todas", "valve.ball", 0}, {"Mi Galería", "user.b", 1}, {"Biblioteca industrial", "lib.tank", 1},
                 {"Componentes reutilizables", "component.base2", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // One dialog serves all the cases. Without this reset, Accepted from the previous case
        // would satisfy the check below.
        dialog.setResult(QDialog::Rejected);
        show_category(dialog, QString::fromUtf8(c.category));
        select_id(dialog, QString::fromUtf8(c.id));
        dialog.accept_selected();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // The earlier result has to be cleared too: after valve.ball sets selected_spec, choosing
        // user.b must leave it empty again.
        EXPECT_EQ(bool(dialog.selected_spec), c.which == 0);
        EXPECT_EQ(bool(dialog.selected_user_item), c.which == 1);
        EXPECT_EQ(bool(dialog.selected_component), c.which == 2);
        // Holds for the user's own image and for the library row lib.tank: both come back with
        // their picture data.
        if (c.which == 1) {
            EXPECT_FALSE((*dialog.selected_user_item)["image_b64"].get<std::string>().empty());
        }
        if (c.which == 2) {
            EXPECT_EQ((*dialog.selected_component)["name"], "Panel");
        }
    }
}

TEST(ComponentGalleryLibrary, CommittedLibraryGivesAtLeastOneHundredEntries) {
    test::ScopedDataRoot data;
    // Both settings outlive a test, so the resource folder is switched first and then the caches
    // are cleared; rows cached from a small fixture would otherwise hide the real library.
    set_executable_dir_for_tests(ORVA_SOURCE_ROOT);
    clear_gallery_cache();
    clear_user_gallery_memory();
    {
        ComponentGalleryDialog dialog;
        EXPECT_GE(dialog.list->count(), 100);
        // A second build must not lose entries compared with the one done at construction.
        dialog.rebuild();
        EXPECT_GE(dialog.list->count(), 100);
        // A hidden notice means that the library loaded without a diagnostic; if it did not, the
        // failure message shows the first one.
        EXPECT_TRUE(dialog.catalog_notice->isHidden()) << dialog.catalog_notice->toolTip().toStdString();
        dialog.resize(1060, 740);
        test::save_snapshot(&dialog, "studio/component_gallery_library");
    }
    // The dialog is already destroyed here. The folder override is undone before the cache is
    // cleared, so that later tests do not start with the library's rows.
    set_executable_dir_for_tests({});
    clear_gallery_cache();
}

}  // namespace
}  // namespace orva
