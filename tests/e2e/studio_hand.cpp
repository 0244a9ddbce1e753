/*
 * Drives a real studio window the way an engineer would, building a small plant project step by
 * step and checking the project data after the steps. A step first registers a handler under a
 * dialog's class name, then calls the window command that brings that dialog up; the handler fills
 * it in, takes a picture and returns a result code. Dialogs opened from inside such a dialog go
 * through on_modal instead. The steps share the window, the scripted prompts, a picture counter
 * and the device id, so they depend on order: device before tags, tags before the screens,
 * schedule and services that name them.
 */
#include "tests/e2e/studio_hand.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <functional>

#include "comm/ui/device_dialogs.h"
#include "comm/ui/industrial_tag_dialog.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/action_editor_dialog.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/panels/library_panel.h"
#include "designer/panels/properties_panel.h"
#include "designer/panels/tag_database_dialog.h"
#include "designer/panels/tag_grid_model.h"
#include "designer/panels/tag_manager_panel.h"
#include "designer/studio/dock_manager.h"
#include "designer/studio/studio_style.h"
#ifdef ORVA_E2E_STUDIO_LIFECYCLE
#include "designer/studio/new_project_wizard.h"
#endif
#include "designer/studio/studio_window.h"
#include "stage4/ui/alarm_dialogs.h"
#include "stage4/ui/audit_trail_dialog.h"
#include "stage4/ui/historian_dialogs.h"
#include "stage6/ui/scheduler_dialogs.h"
#include "stage7/ui/publish_dialog.h"
#include "tests/support/gui/gui_events.h"
#include "tests/support/gui/snapshots.h"

namespace orva::e2e {

namespace {

// The field a form row labels `label` (as the engineer finds it), or nullptr.
QWidget* field(QWidget& dialog, const QString& label) {
    // A label counts only if it has a buddy widget, so plain captions with the same text are
    // passed over. With two matching labels the first one found wins.
    for (QLabel* text : dialog.findChildren<QLabel*>())
        if (text->text() == label && text->buddy()) return text->buddy();
    return nullptr;
}

// A missing field and a field of another widget type both end here as nullptr with one recorded
// failure, since qobject_cast of nullptr is nullptr too. The test goes on, so callers must check
// the pointer before using it.
template <typename T>
T* field_as(QWidget& dialog, const QString& label) {
    T* found = qobject_cast<T*>(field(dialog, label));
    if (!found) ADD_FAILURE() << "no field \"" << u8(label) << "\" in " << u8(dialog.windowTitle());
    return found;
}

// Return on a line or spin box: its editing is finished (the panels apply on that).
void commit(QWidget* widget) {
    // sendEvent delivers synchronously and takes no ownership, so both events can live on the
    // stack. When this returns, the widget has handled the key.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Presses the button captioned `text` under `root`.
void press(QWidget& root, const QString& text) {
    // The caption must match the studio's text exactly, including the wide plus sign some captions
    // start with. If the click opens a modal dialog, click() returns only after that dialog has
    // closed, which is why such presses are made inside on_modal.
    QAbstractButton* button = find_button(&root, text);
    if (!button) {
        ADD_FAILURE() << "no button \"" << u8(text) << "\" in " << u8(root.windowTitle());
        return;
    }
    button->click();
}

// Presses the standard button `which` of the dialog's own button box.
void press(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    // findChildren also descends into dialogs parented to this one. The window() test skips their
    // button boxes, so an Ok meant for the outer dialog cannot land on an inner one.
    for (QDialogButtonBox* box : dialog.findChildren<QDialogButtonBox*>())
        if (box->window() == &dialog)
            if (QPushButton* button = box->button(which)) {
                button->click();
                return;
            }
    ADD_FAILURE() << "no standard button " << int(which) << " in " << u8(dialog.windowTitle());
}

// Runs `open` (a press that opens a modal dialog) and `fill` on that dialog once it is up;
// a dialog `fill` left open is cancelled (and fails the test). False when none came up.
bool on_modal(const std::function<void()>& open, const std::function<void(QDialog&)>& fill) {
    // The driver must exist before open() runs: the press blocks in the dialog's own event loop,
    // and the driver's callback does its work from within that loop. Calls can be nested, because
    // an inner call completes before the outer fill continues.
    ModalDriver driver(
        [&](QWidget* modal) {
            auto* dialog = qobject_cast<QDialog*>(modal);
            if (!dialog) {
                ADD_FAILURE() << "a modal window that is no dialog: " << modal->metaObject()->className();
                modal->close();
                return;
            }
            test::wait_ms(30);
            fill(*dialog);
            // An ASSERT inside fill leaves only that lambda, with the dialog still up. Rejecting
            // it here lets the blocked press return, so a failed fill becomes a test failure and
            // not a hang.
            if (dialog->isVisible()) {
                ADD_FAILURE() << u8(dialog->windowTitle()) << " stayed open";
                dialog->reject();
            }
        },
        60000);
    open();
    EXPECT_TRUE(driver.fired()) << "no dialog came up";
    return driver.fired();
}

// The action editor's on_click list filled with `actions` (TAG actions with their tag and
// value, screen changes with their screen), then "Aplicar".
void fill_actions(ActionEditorDialog& editor, const std::vector<Json>& actions) {
    // Editors that hide the event choice, having no event to pick, are filled without one.
    // isHidden() looks at the choice's own hidden state, so a parent that is not on screen yet
    // does not count as hidden.
    if (!editor.event_choice()->isHidden()) editor.event_choice()->select_key(QStringLiteral("on_click"));
    for (const Json& action : actions) {
        editor.type_choice()->select_key(qs(action.value("type", "")));
        // Only the keys an action carries are typed. {type: CHANGE_SCREEN, screen: Principal}
        // picks the type and the screen and leaves the tag and value fields as they stand, then
        // the button adds it as one list entry.
        if (action.contains("tag")) editor.tag_choice()->setCurrentText(qs(action.value("tag", "")));
        if (action.contains("value")) editor.value_field()->setValue(action.value("value", 0.0));
        if (action.contains("screen")) editor.screen_choice()->setCurrentText(qs(action.value("screen", "")));
        press(editor, QStringLiteral("＋ Agregar acción"));
    }
}

}  // namespace

StudioHand::StudioHand(const std::string& folder, const std::string& pictures)
    : folder_(folder), pictures_(qs(pictures)) {
    // The path is built for a dummy picture "x" and its last part cut off, which gives the picture
    // folder. Pictures of an earlier run are deleted because the numbering starts afresh, and
    // leftovers of a longer run would mix with the new ones.
    QDir old(test::snapshot_path(pictures_ + QStringLiteral("/x")).section(QLatin1Char('/'), 0, -2));
    for (const QString& name : old.entryList({QStringLiteral("*.png")}, QDir::Files)) old.remove(name);
    // The static makes the theme apply once per process, however many hands are built.
    static const bool themed = apply_app_theme(*qApp);
    (void)themed;
    // The studio program's names, under which it keeps its settings.
    QApplication::setApplicationName(QStringLiteral("ORVA HMI Zazovazir"));
    QApplication::setOrganizationName(QStringLiteral("ORVA Control"));
    const QString root = qs(folder);
    const QString config = root + "/config";
    QDir().mkpath(config);
    env_.set("XDG_CONFIG_HOME", u8(config));
    env_.set("LOCALAPPDATA", folder + "/localappdata");
    QDir().mkpath(root + "/localappdata");
    // Qt reads XDG_CONFIG_HOME once per process.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    // setPath does not reach QSettings objects that already exist, so both calls have to come
    // before the studio window is built further down.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    // The studio's icons come from the assets beside the program.
    const QString app = root + "/app";
    QDir().mkpath(app + "/plugins/widgets");
    // The link is made once per folder, so a second hand on the same folder reuses it. The mkpath
    // above is needed first, because linking does not create the parent directory.
    if (!QFileInfo::exists(app + "/assets")) QFile::link(QStringLiteral(ORVA_SOURCE_ROOT "/assets"), app + "/assets");
    set_executable_dir_for_tests(u8(app));
    // Questions the studio asks through its prompts are answered with yes, so no step waits for a
    // person.
    prompts.answer_question = true;
    window_ = std::make_unique<StudioWindow>();
    window_->resize(1780, 1000);
    window_->show();
    test::wait_ms(50);
}

StudioHand::~StudioHand() {
    if (window_) {
        window_->dirty = false;  // no unsaved-changes prompt on the way out
        window_->close();
        window_.reset();
    }
    // Undone only after the window is gone, so the studio's closing code still runs with the
    // test's program directory.
    set_executable_dir_for_tests({});
}

// Each call uses up a number, so it must be called once per picture. With pictures_ "studio" and
// the counter at 2, step "device" gives "studio/03-device"; numbers below 10 are padded so the
// files sort in the order they were taken.
QString StudioHand::picture_name(const std::string& step) {
    return QStringLiteral("%1/%2-%3").arg(pictures_).arg(++picture_, 2, 10, QLatin1Char('0')).arg(qs(step));
}

void StudioHand::shot(const std::string& step) { shot(window_.get(), step); }

void StudioHand::shot(QWidget* widget, const std::string& step) {
    // Widgets a form just gained are shown on the next turns of the event loop.
    test::wait_ms(30);
    test::save_snapshot(widget, picture_name(step));
}

// One line per prompt the studio raised, as "kind: title: text". It is appended to failure
// messages, where a refusal the studio reported in a message box explains why a step had no
// effect.
std::string StudioHand::boxes() const {
    std::string out;
    for (const auto& call : prompts.calls) out += u8(call.kind + ": " + call.title + ": " + call.text) + "\n";
    return out;
}

// ---- the plant project ------------------------------------------------------------------------

#ifdef ORVA_E2E_STUDIO_LIFECYCLE
void StudioHand::new_project(const std::string& name) {
    // Ctrl+N: the wizard's five pages with the name and the file typed, the rest as proposed.
    const QString file = qs(folder_ + "/planta_e2e.ruzi");
    // The rejected branches are cast to int because result() returns int, and a lambda's return
    // statements must all deduce the same type. Name and file are captured by value, so the
    // handler does not lean on this function's locals.
    dialogs.on(QStringLiteral("NewProjectWizard"), [this, name, file](QDialog& dialog) {
        auto* wizard = qobject_cast<NewProjectWizard*>(&dialog);
        if (!wizard) return int(QDialog::Rejected);
        wizard->show();
        wizard->name_edit->setText(qs(name));
        wizard->open_devices_check->setChecked(false);
        wizard->open_tags_check->setChecked(false);
        wizard->file_edit->setText(file);
        // Five pages need four next() calls: each page is pictured before leaving it, and the loop
        // ends with page 5 still showing.
        for (int page = 1; page <= 5; ++page) {
            test::wait_ms(30);
            test::save_snapshot(wizard, picture_name("wizard-page-" + std::to_string(page)));
            if (page < 5) wizard->next();
        }
        // next() validates the page it leaves, but nothing leaves the last page, so its check is
        // called by hand before accept(). A page that refuses ends the wizard as rejected, and the
        // expectation below fails.
        if (!wizard->validateCurrentPage()) return int(QDialog::Rejected);
        wizard->accept();
        return wizard->result();
    });
    EXPECT_TRUE(window_->new_project()) << boxes();
    EXPECT_EQ(window_->project->name, name);
    shot("new-project");
}
#else
void StudioHand::new_project(const std::string& name) {
    // Without the wizard: the studio's own blank project, named.
    StudioWindow& w = *window_;
    // The project is emptied and named first, then the tabs and the scene are rebuilt from it. The
    // undo history is reset after the screen is loaded, so undo cannot step back past the blank
    // project, and the dirty mark comes last.
    w.project->new_project();
    w.project->name = name;
    w._reset_screen_tabs();
    w.load_screen("Principal");
    w.reset_undo_history();
    w._stage4_reconfigure();
    w.mark_dirty();
    shot("new-project");
}
#endif

// Leaves the new device's id in device_id_, which add_tags needs to bind its tags. It expects a
// project without devices, as it checks for exactly one afterwards.
void StudioHand::add_modbus_device(int port) {
    // Comunicación → Dispositivos: "＋ Dispositivo", the device form filled, OK; then Cerrar.
    dialogs.on(QStringLiteral("DeviceManagerDialog"), [this, port](QDialog& dialog) {
        auto* manager = qobject_cast<DeviceManagerDialog*>(&dialog);
        if (!manager) return int(QDialog::Rejected);
        manager->show();
        on_modal([&] { press(*manager, QStringLiteral("＋ Dispositivo")); },
                 [&](QDialog& modal) {
                     auto* editor = qobject_cast<DeviceEditDialog*>(&modal);
                     // A failed ASSERT returns from this lambda only. on_modal then rejects the
                     // editor, the manager is still closed, and the device count below fails as
                     // well.
                     ASSERT_NE(editor, nullptr);
                     editor->name_edit()->setText(QStringLiteral("PLC Planta"));
                     // The driver is chosen before the parameter fields are asked for by name,
                     // because host, port and retries belong to the Modbus TCP form.
                     editor->driver_combo()->select_key(QStringLiteral("MODBUS_TCP"));
                     auto* host = qobject_cast<QLineEdit*>(editor->param_field("host"));
                     auto* plant_port = qobject_cast<QSpinBox*>(editor->param_field("port"));
                     auto* retries = qobject_cast<QSpinBox*>(editor->param_field("retries"));
                     ASSERT_TRUE(host && plant_port && retries) << "the Modbus TCP form lacks host, port or retries";
                     host->setText(QStringLiteral("127.0.0.1"));
                     plant_port->setValue(port);
                     retries->setValue(0);
                     editor->poll_spin()->setValue(100);
                     editor->reconnect_spin()->setValue(250);
                     editor->timeout_spin()->setValue(0.5);
                     shot(editor, "device-editor");
                     press(*editor, QDialogButtonBox::Ok);
                 });
        // on_modal returns once the editor has closed, so this picture shows the manager with the
        // new device in it.
        shot(manager, "device-manager");
        press(*manager, QDialogButtonBox::Close);
        return manager->result();
    });
    window_->open_device_manager();
    const HmiProject& project = *window_->project;
    // Success is judged by the project and not by the dialog's result code, since the manager is
    // left through its Close button and not through an accepting one.
    ASSERT_EQ(project.devices.size(), 1u) << boxes();
    const DeviceConfig& device = project.devices.front().second;
    EXPECT_EQ(device.driver_text(), "MODBUS_TCP");
    // Both sides are Json, so a missing key reads as 0 and a value of another type just compares
    // unequal, with the parameters dumped in the message.
    EXPECT_EQ(device.params.value("port", Json(0)), Json(port)) << device.params.dump();
    device_id_ = device.id_text();
    shot("device");
}

// Needs device_id_ from add_modbus_device; without it the two device tags cannot be bound to the
// plant.
void StudioHand::add_tags() {
    // Comunicación → Gestor de TAGs: "＋ TAG" once per tag, the form filled, OK; the
    // description of `Modo` typed into its row; then Cerrar.
    struct NewTag {
        const char* name;
        bool on_device;
        const char* address;
        const char* type;
        int poll_ms;
        bool writable;
        const char* description;
    };
    // `Modo` belongs to no device, so its address is simply its own name. Its description is left
    // empty on purpose of the grid edit further down, which types it.
    const NewTag rows[] = {{"Contador", true, "HR:0", "INT16", 100, true, "Contador de ciclos"},
                           {"Nivel", true, "HR:1", "INT16", 100, false, "Nivel del tanque"},
                           {"Modo", false, "Modo", "INT", 500, true, ""}};
    // The array is copied into the handler, so the handler owns its rows, and the originals stay
    // available for the checks after the dialog has closed.
    dialogs.on(QStringLiteral("TagDatabaseDialog"), [this, rows](QDialog& dialog) {
        auto* database = qobject_cast<TagDatabaseDialog*>(&dialog);
        if (!database || !database->panel) return int(QDialog::Rejected);
        TagManagerPanel& panel = *database->panel;
        database->show();
        for (const NewTag& row : rows) {
            on_modal([&] { press(panel, QStringLiteral("＋ TAG")); },
                     [&](QDialog& modal) {
                         auto* editor = qobject_cast<IndustrialTagDialog*>(&modal);
                         ASSERT_NE(editor, nullptr);
                         editor->name_edit()->setText(QString::fromUtf8(row.name));
                         // A tag without a device selects the entry with the empty key; its record
                         // must then hold an empty device_id, which is checked at the end.
                         editor->device_combo()->select_key(row.on_device ? qs(device_id_) : QString());
                         editor->address_edit()->setText(QString::fromUtf8(row.address));
                         editor->type_combo()->setCurrentText(QString::fromUtf8(row.type));
                         editor->poll_spin()->setValue(row.poll_ms);
                         editor->writable_box()->setChecked(row.writable);
                         editor->description_edit()->setText(QString::fromUtf8(row.description));
                         shot(editor, std::string("tag-") + row.name);
                         press(*editor, QDialogButtonBox::Ok);
                     });
            // Carries out the pending rebuild of the grid now, so the new row is there before the
            // next tag is added or looked up.
            panel.flush_rebuild();
        }
        // The description cell of `Modo`'s row: double click, typed, Return.
        const int source_row = panel.grid_model()->row_of("Modo");
        // The grid shows the filtered model, whose rows can differ from the source rows, so the
        // source index has to be mapped before the view can use it. A tag that is missing or
        // filtered out gives an invalid index, caught below.
        const QModelIndex cell =
            panel.filter_model()->mapFromSource(panel.grid_model()->index(source_row, TagGridModel::DESCRIPTION));
        EXPECT_TRUE(cell.isValid()) << "no row for Modo";
        if (cell.isValid()) {
            panel.grid()->setCurrentIndex(cell);
            panel.grid()->edit(cell);
            // The cell editor normally has the focus once editing starts. If the focus is not on a
            // line edit, the editor is looked up as a child of the grid's viewport, where item
            // views place their editors.
            auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            if (!editor) editor = panel.grid()->viewport()->findChild<QLineEdit*>();
            EXPECT_NE(editor, nullptr) << "no cell editor";
            if (editor) {
                editor->setText(QStringLiteral("Modo de operación"));
                commit(editor);
            }
        }
        panel.flush_rebuild();
        // Editing a column further right can scroll the grid sideways; going back to 0 makes the
        // picture start at the first column.
        panel.grid()->horizontalScrollBar()->setValue(0);
        shot(database, "tag-database");
        press(*database, QStringLiteral("Cerrar"));
        return database->result();
    });
    window_->show_tag_manager();
    TagStore& tags = *window_->tags;
    // Checked in the tag store itself, which proves that the tags outlived the dialog.
    for (const NewTag& row : rows) {
        const Json* record = tags.find(row.name);
        ASSERT_NE(record, nullptr) << row.name << "\n" << boxes();
        EXPECT_EQ(record->value("device_id", ""), row.on_device ? device_id_ : std::string()) << record->dump();
        // With a literal as default, value() returns a std::string, so this compares the text and
        // not two pointers.
        EXPECT_EQ(record->value("address", ""), row.address) << record->dump();
    }
    EXPECT_EQ(tags.find("Modo")->value("description", ""), "Modo de operación");
    // The driver was never typed in the tag form; the record has to take it from the chosen
    // device.
    EXPECT_EQ(tags.find("Contador")->value("driver", ""), "MODBUS_TCP");
    shot("tags");
}

// Also works for a screen whose tab is already open or current. place() puts objects on the
// current screen, so this has to come first when the target is another one.
void StudioHand::open_screen(const std::string& name) {
    StudioWindow& w = *window_;
    const int tab = w._ensure_screen_tab(name);
    w.screen_tabs->setCurrentIndex(tab);
    EXPECT_EQ(w.current_screen, name);
}

// Places one object on the current screen by double-clicking its library row, then types its
// properties. An empty text, an empty tag or a font size of 0 means "leave the default", and an
// empty on_click opens no action editor.
void StudioHand::place(const std::string& kind, const Placement& placement, const std::vector<Json>& on_click) {
    StudioWindow& w = *window_;
    // Biblioteca: the label searched, its row double-clicked.
    w.dock_manager->reveal(QStringLiteral("library"));
    test::wait_ms(30);
    LibraryPanel& library = *w.library;
    // Counted before the double click, so the check below can tell that exactly one object was
    // added.
    const std::size_t objects = w.scene->hmi_items().size();
    QTreeWidgetItem* found = nullptr;
    // The tree has two levels, categories and their kinds. The match goes by the kind stored in
    // the row and not by its label, so a change of wording does not break it, and both loops stop
    // at the first hit.
    for (int c = 0; c < library.tree()->topLevelItemCount() && !found; ++c) {
        QTreeWidgetItem* category = library.tree()->topLevelItem(c);
        for (int i = 0; i < category->childCount() && !found; ++i)
            if (category->child(i)->data(0, LibraryPanel::KIND_ROLE).toString() == qs(kind)) found = category->child(i);
    }
    ASSERT_NE(found, nullptr) << "no library row for " << kind;
    library.search_edit()->setText(found->text(0));
    library.tree()->scrollToItem(found);
    // visualItemRect gives viewport coordinates, so the events go to the viewport and not to the
    // tree. The row is searched and scrolled to first, because a row out of view has no usable
    // place to click.
    const QPoint at = library.tree()->visualItemRect(found).center();
    QWidget* viewport = library.tree()->viewport();
    // The order in which Qt delivers a real double click: the second press arrives as the
    // double-click event, and each press is followed by a release.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease})
        test::send_mouse(viewport, type, at);
    library.search_edit()->clear();

    // Propiedades: the new object is the current one; its fields typed, each with Return.
    PropertiesPanel& properties = *w.properties;
    HmiGraphicsObject* item = properties.current();
    // The three tests run left to right, so `item` is known to be set before its kind is read.
    // Together they show that one object was added, that it is the current one, and that it is of
    // the wanted kind.
    ASSERT_TRUE(w.scene->hmi_items().size() == objects + 1 && item && item->data.kind() == kind)
        << "the double click on " << u8(found->text(0)) << " placed nothing";
    // The ASSERT here leaves only the lambda: a missing field is reported and the remaining fields
    // are still typed.
    const auto line = [&](const char* id, const std::string& text) {
        auto* edit = by_test_id<QLineEdit>(&properties, QString::fromLatin1(id));
        ASSERT_NE(edit, nullptr) << id;
        edit->setText(qs(text));
        commit(edit);
    };
    const auto number = [&](const char* id, double value) {
        auto* spin = by_test_id<QDoubleSpinBox>(&properties, QString::fromLatin1(id));
        ASSERT_NE(spin, nullptr) << id;
        spin->setValue(value);
        commit(spin);
    };
    properties.tabs()->setCurrentIndex(0);
    // Skipped for an empty text, so objects such as the numeric display keep the caption they were
    // created with.
    if (!placement.text.empty()) line("text", placement.text);
    number("x", placement.x);
    number("y", placement.y);
    number("width", placement.width);
    number("height", placement.height);
    if (placement.font_size > 0) {
        properties.tabs()->setCurrentIndex(properties.text_tab_index());
        number("font_size", placement.font_size);
    }
    if (!placement.tag.empty()) {
        auto* tag = by_test_id<QComboBox>(&properties, QStringLiteral("tag"));
        ASSERT_NE(tag, nullptr);
        // The page that holds the combo is found by ancestry and not by a fixed index, because it
        // can differ between kinds of objects. The actions button below is found the same way.
        for (int i = 0; i < properties.tabs()->count(); ++i)
            if (properties.tabs()->widget(i)->isAncestorOf(tag)) properties.tabs()->setCurrentIndex(i);
        tag->setCurrentText(qs(placement.tag));
    }
    if (!on_click.empty()) {
        auto* actions = by_test_id<QPushButton>(&properties, QStringLiteral("edit_actions"));
        ASSERT_NE(actions, nullptr);
        for (int i = 0; i < properties.tabs()->count(); ++i)
            if (properties.tabs()->widget(i)->isAncestorOf(actions)) properties.tabs()->setCurrentIndex(i);
        on_modal([&] { actions->click(); },
                 [&](QDialog& modal) {
                     auto* editor = qobject_cast<ActionEditorDialog*>(&modal);
                     ASSERT_NE(editor, nullptr);
                     fill_actions(*editor, on_click);
                     shot(editor, "actions-" + placement.text);
                     press(*editor, QStringLiteral("Aplicar"));
                 });
    }
    const HmiObject& data = item->data;
    if (!placement.text.empty()) {
        EXPECT_EQ(data.caption(), placement.text);
    }
    // Compared even when no tag was asked for: an object placed without one must end up with an
    // empty tag.
    EXPECT_EQ(data.tag(), placement.tag);
    EXPECT_DOUBLE_EQ(item->pos().x(), placement.x);
    EXPECT_DOUBLE_EQ(data.width(), placement.width);
    // Counts the actions only. With no on_click given, a missing event list reads as an empty
    // array and 0 equals 0.
    EXPECT_EQ(data.events().value("on_click", Json::array()).size(), on_click.size()) << data.events().dump();
}

void StudioHand::lay_out_screens() {
    StudioWindow& w = *window_;
    // "Detalle" first (the button of "Principal" goes there): Pantallas → Nueva pantalla.
    prompts.text_answers.push_back(QStringLiteral("Detalle"));
    // The name was queued just above because the studio asks for it during this call; queued
    // later, it would come too late.
    w.add_screen();
    EXPECT_EQ(w.current_screen, "Detalle");
    // The values run x, y, width, height, text, tag and an optional font size. VOLVER may point at
    // "Principal" at once, as that screen exists from the start of the project.
    place("button", {60, 40, 180, 60, "VOLVER", ""},
          {Json{{"type", "CHANGE_SCREEN"}, {"screen", "Principal"}}});
    shot("detalle");
    open_screen("Principal");
    place("text", {60, 40, 420, 50, "Planta E2E", "", 24});
    place("numeric_display", {60, 130, 220, 80, "", "Nivel"});
    // Both the object's tag and its action name `Contador`: the button is bound to the tag and
    // adds 1 to it on a click.
    place("button", {320, 140, 180, 60, "CONTAR", "Contador"},
          {Json{{"type", "INCREMENT"}, {"tag", "Contador"}, {"value", 1}}});
    place("button", {540, 140, 180, 60, "DETALLE", ""}, {Json{{"type", "CHANGE_SCREEN"}, {"screen", "Detalle"}}});
    // Clears the selection so the picture shows the screen without the marks of the object placed
    // last.
    w.scene->clearSelection();
    EXPECT_TRUE(w.dirty);
    shot("principal");
}

void StudioHand::add_schedule() {
    // Automatización → Scheduler: switched on, "Agregar" an interval event of 1 s whose
    // action increments `Contador`, Save.
    dialogs.on(QStringLiteral("SchedulerManagerDialog"), [this](QDialog& dialog) {
        auto* manager = qobject_cast<SchedulerManagerDialog*>(&dialog);
        if (!manager) return int(QDialog::Rejected);
        manager->show();
        manager->scheduler_box()->setChecked(true);
        // Three dialogs end up stacked here: the manager, the event and its action editor. Each
        // level has to close before the one below goes on, so "Aplicar" is pressed first, then Ok,
        // then Save.
        on_modal([&] { press(*manager, QStringLiteral("Agregar")); },
                 [&](QDialog& modal) {
                     auto* item = qobject_cast<ScheduleItemDialog*>(&modal);
                     ASSERT_NE(item, nullptr);
                     item->name_field()->setText(QStringLiteral("Avance del contador"));
                     item->enabled_box()->setChecked(true);
                     item->mode_choice()->select_key(QStringLiteral("INTERVAL"));
                     item->interval_field()->setValue(1);
                     // The action editor opens while the event dialog is still up, so this inner
                     // call gets a driver of its own, made and finished within the outer fill.
                     on_modal([&] { item->actions_button()->click(); },
                              [&](QDialog& actions) {
                                  auto* editor = qobject_cast<ActionEditorDialog*>(&actions);
                                  ASSERT_NE(editor, nullptr);
                                  fill_actions(*editor, {Json{{"type", "INCREMENT"}, {"tag", "Contador"}, {"value", 1}}});
                                  shot(editor, "schedule-actions");
                                  press(*editor, QStringLiteral("Aplicar"));
                              });
                     shot(item, "schedule-event");
                     press(*item, QDialogButtonBox::Ok);
                 });
        shot(manager, "scheduler");
        press(*manager, QDialogButtonBox::Save);
        return manager->result();
    });
    window_->open_scheduler();
    const HmiProject& p = *window_->project;
    EXPECT_EQ(p.scheduler_settings.value("enabled", Json(false)), Json(true)) << p.scheduler_settings.dump();
    ASSERT_EQ(p.schedules.size(), 1u) << p.schedules.dump();
    EXPECT_EQ(p.schedules[0].value("mode", ""), "INTERVAL");
    // Json compares numbers by value, so an interval stored as 1 or as 1.0 passes.
    EXPECT_EQ(p.schedules[0].value("interval_seconds", Json(0)), Json(1));
    EXPECT_EQ(p.schedules[0].value("actions", Json::array()).size(), 1u) << p.schedules.dump();
    EXPECT_TRUE(window_->dirty);
    shot("schedule");
}

// Adds an alarm, a historian tag and the audit trail, each through its own manager. The alarm is
// on `Nivel` and the historian entry on `Contador`, so add_tags has to come first. The alarm's id
// is kept in alarm_id_.
void StudioHand::add_data_services() {
    StudioWindow& w = *window_;
    // Alarmas → Alarm Manager: "＋ Alarma" on `Nivel` above 40, acknowledged, Save.
    dialogs.on(QStringLiteral("AlarmManagerDialog"), [this](QDialog& dialog) {
        dialog.show();
        on_modal([&] { press(dialog, QStringLiteral("＋ Alarma")); },
                 [&](QDialog& editor) {
                     auto* name = field_as<QLineEdit>(editor, QStringLiteral("Nombre"));
                     auto* tag = field_as<QComboBox>(editor, QStringLiteral("TAG"));
                     auto* condition = field_as<KeyedCombo>(editor, QStringLiteral("Condición"));
                     auto* setpoint = field_as<QDoubleSpinBox>(editor, QStringLiteral("Setpoint"));
                     auto* priority = field_as<QComboBox>(editor, QStringLiteral("Prioridad"));
                     auto* message = field_as<QLineEdit>(editor, QStringLiteral("Mensaje"));
                     auto* ack = field_as<QCheckBox>(editor, QStringLiteral("Requiere ACK"));
                     // field_as has already recorded which field is missing. Returning leaves the
                     // editor open for on_modal to reject, and the alarm count below then fails.
                     if (!name || !tag || !condition || !setpoint || !priority || !message || !ack) return;
                     name->setText(QStringLiteral("Nivel alto"));
                     tag->setCurrentText(QStringLiteral("Nivel"));
                     condition->select_key(QStringLiteral("HIGH"));
                     setpoint->setValue(40);
                     priority->setCurrentText(QStringLiteral("HIGH"));
                     message->setText(QStringLiteral("Nivel del tanque alto"));
                     ack->setChecked(true);
                     shot(&editor, "alarm-editor");
                     press(editor, QDialogButtonBox::Ok);
                 });
        shot(&dialog, "alarm-manager");
        press(dialog, QDialogButtonBox::Save);
        return dialog.result();
    });
    w.open_alarm_manager();
    ASSERT_EQ(w.project->alarms.size(), 1u) << w.project->alarms.dump();
    const Json& alarm = w.project->alarms[0];
    EXPECT_EQ(alarm.value("tag", ""), "Nivel");
    EXPECT_EQ(alarm.value("condition", ""), "HIGH");
    EXPECT_EQ(alarm.value("threshold", Json(0.0)), Json(40.0));
    EXPECT_EQ(alarm.value("ack_required", Json(false)), Json(true));
    // The id is not typed in the editor but given by the studio, so it can only be read back from
    // the saved alarm.
    alarm_id_ = alarm.value("alarm_id", "");
    EXPECT_FALSE(alarm_id_.empty());

    // Históricos → Historian: "＋ TAG" `Contador`, periodic every 500 ms, Save.
    dialogs.on(QStringLiteral("HistorianManagerDialog"), [this](QDialog& dialog) {
        dialog.show();
        on_modal([&] { press(dialog, QStringLiteral("＋ TAG")); },
                 [&](QDialog& modal) {
                     auto* editor = qobject_cast<HistorianTagDialog*>(&modal);
                     ASSERT_NE(editor, nullptr);
                     editor->tag_field()->setCurrentText(QStringLiteral("Contador"));
                     editor->enabled_box()->setChecked(true);
                     editor->mode_choice()->select_key(QStringLiteral("PERIODIC"));
                     editor->sample_spin()->setValue(500);
                     shot(editor, "historian-tag");
                     press(*editor, QDialogButtonBox::Ok);
                 });
        shot(&dialog, "historian");
        press(dialog, QDialogButtonBox::Save);
        return dialog.result();
    });
    w.open_historian_manager();
    // A missing entry becomes an empty object, so the checks below fail with their own defaults
    // and print the whole historian table.
    const Json historian = w.project->historian_tags.value("Contador", Json::object());
    EXPECT_EQ(historian.value("enabled", Json(false)), Json(true)) << w.project->historian_tags.dump();
    EXPECT_EQ(historian.value("mode", ""), "PERIODIC");
    EXPECT_EQ(historian.value("sample_ms", Json(0)), Json(500));

    // Audit Trail: "Habilitado", every action ("Log All"), Save.
    dialogs.on(QStringLiteral("AuditTrailDialog"), [this](QDialog& dialog) {
        auto* audit = qobject_cast<AuditTrailDialog*>(&dialog);
        if (!audit) return int(QDialog::Rejected);
        audit->show();
        audit->enabled_box()->setChecked(true);
        shot(audit, "audit-trail-general");
        // The general page is pictured before the switch and this page after it, so both choices
        // are documented.
        audit->tabs()->setCurrentIndex(1);
        press(*audit, QStringLiteral("Log All"));
        shot(audit, "audit-trail");
        press(*audit, QDialogButtonBox::Save);
        return audit->result();
    });
    w.open_audit_trail();
    EXPECT_EQ(w.project->audit_settings.value("enabled", Json(false)), Json(true)) << w.project->audit_settings.dump();
    EXPECT_EQ(w.project->audit_settings.value("log_all_actions", Json(false)), Json(true));
    EXPECT_TRUE(w.dirty);
    shot("data-services");
}

// Points the project at a communication service on this machine, listening on `port`, and checks
// that the mode and the port reached the runtime settings.
void StudioHand::service_mode(int port) {
    // The runtime settings dialog: "Modo comunicación", "Host IPC" and "Puerto IPC".
    dialogs.on(QStringLiteral("RuntimeSettingsDialog"), [this, port](QDialog& dialog) {
        // Uses field() and not field_as, so one message covers all three fields. A missing label
        // or an unexpected widget type gives nullptr either way.
        auto* mode = qobject_cast<KeyedCombo*>(field(dialog, QStringLiteral("Modo comunicación")));
        auto* host = qobject_cast<QLineEdit*>(field(dialog, QStringLiteral("Host IPC")));
        auto* service_port = qobject_cast<QSpinBox*>(field(dialog, QStringLiteral("Puerto IPC")));
        if (!mode || !host || !service_port) {
            ADD_FAILURE() << "the runtime settings dialog has no service-mode fields";
            return int(QDialog::Rejected);
        }
        mode->select_key(QStringLiteral("service"));
        host->setText(QStringLiteral("127.0.0.1"));
        service_port->setValue(port);
        dialog.show();
        test::wait_ms(30);
        test::save_snapshot(&dialog, picture_name("runtime-settings"));
        dialog.accept();
        return dialog.result();
    });
    window_->open_runtime_settings();
    const Json& settings = window_->project->runtime_settings;
    EXPECT_EQ(settings.value("comm_mode", Json("")), Json("service")) << settings.dump();
    EXPECT_EQ(settings.value("service_port", Json(0)), Json(port)) << settings.dump();
    shot("service-mode");
}

// The order matters: the tags need the device's id, and the screens, the schedule and the services
// name those tags. A failed ASSERT ends only its own step and the later ones still run, so the
// first failure reported is the one to look at.
void StudioHand::make_plant_project(const PlantPorts& ports) {
    new_project("Planta E2E");
    add_modbus_device(ports.plant);
    add_tags();
    lay_out_screens();
    add_schedule();
    add_data_services();
    service_mode(ports.service);
}

void StudioHand::edit_principal(const std::string& caption) {
    open_screen("Principal");
    // Placed at y 240, clear of the first layout, whose lowest object, the numeric display, ends
    // at 130 + 80 = 210. A second call would put its text on the same spot.
    place("text", {60, 240, 420, 40, caption, "", 18});
    window_->scene->clearSelection();
    shot("edit-principal");
}

// ---- F7 and publish -------------------------------------------------------------------------------

int StudioHand::compile() {
    const auto result = window_->compile_project();
    shot("compile");
    // -1 means the compile gave no result at all, which callers must keep apart from 0, a compile
    // without errors.
    return result ? static_cast<int>(result->errors()) : -1;
}

// Returns the destination if a file exists there after publishing, otherwise nullopt; the dialog's
// result is not what decides.
std::optional<std::string> StudioHand::publish(const std::string& destination, const std::string& version) {
    // A package left by an earlier publish is removed first, otherwise the existence check at the
    // end could pass without anything having been written.
    QFile::remove(qs(destination));
    dialogs.on(QStringLiteral("PublishRuntimeDialog"), [this, destination, version](QDialog& dialog) {
        auto* publish = qobject_cast<PublishRuntimeDialog*>(&dialog);
        if (!publish) return int(QDialog::Rejected);
        publish->version_edit->setText(qs(version));
        publish->output_edit->setText(qs(destination));
        publish->show();
        test::wait_ms(30);
        test::save_snapshot(publish, picture_name("publish-dialog-" + version));
        publish->validate_accept();
        // validate_accept() may refuse the input and leave the dialog open. Anything but Accepted
        // is therefore handed back as Rejected, and the studio does not wait for a corrected form.
        return publish->result() == QDialog::Accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
    window_->publish_runtime_package();
    test::wait_ms(30);
    shot("published-" + version);
    if (!QFileInfo::exists(qs(destination))) return std::nullopt;
    return destination;
}

std::string StudioHand::save(const std::string& path) {
#ifdef ORVA_E2E_STUDIO_LIFECYCLE
    // Save as (Ctrl+Shift+S) to `path`.
    prompts.paths.push_back(qs(path));
    EXPECT_TRUE(window_->save_project(true)) << boxes();
    shot("saved");
    // Returns the file the project now says it lives in, or an empty string if it has none.
    return window_->project->current_file.value_or(std::string());
#else
    const std::string written = window_->project->save(path);
    // Writing through the project bypasses the window, so the dirty flag and the title are brought
    // up to date by hand.
    window_->dirty = false;
    window_->update_title();
    shot("saved");
    return written;
#endif
}

}  // namespace orva::e2e
