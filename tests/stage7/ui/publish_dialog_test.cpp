// The publish dialog on a real project, the real tag count and the real compatibility report:
// - the default file name table; the saved target in any case, an unknown one -> Windows;
// - blank version and publisher fall back, notes keep their blanks and line breaks;
// - a SIM-only project: Windows compatible; Android blocked: "Publicar" warns "Destino
//   incompatible" with one line per blocker and the dialog stays open;
// - an empty output file warns and stays open; Examinar… replaces the field, Cancel keeps it;
// - review PNG of the dialog.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include "comm/model/device_config.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "stage7/runtime_package.h"
#include "stage7/target_compatibility.h"
#include "stage7/ui/publish_dialog.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"

namespace orva {
namespace {

// The literals hold accented letters as UTF-8 bytes, so they are decoded explicitly before being
// compared with widget text.
QString u(const char* text) { return QString::fromUtf8(text); }

// Members are built in declaration order: the data root first, then the tag store, then the
// project that is given a pointer to that store. Keep tags ahead of project, so that it is
// constructed before the project and destroyed after it.
class PublishDialog : public test::DialogTest {
protected:
    // Only the device's name is set; its driver keeps the DeviceConfig default. The blocked-target
    // test depends on that default being refused for Android.
    PublishDialog() : project(&tags) {
        project.name = "Línea 1";
        DeviceConfig sim;
        sim.name = "Simulado";
        project.add_device(sim);
    }
    test::ScopedDataRoot root_;
    TagStore tags;
    HmiProject project;
};

// Each slash, backslash, colon, dot or blank becomes one underscore and runs are not merged, so
// "..." gives "___". Accented letters, digits, hyphens and underscores stay, and an empty name
// gets a fixed default.
TEST_F(PublishDialog, DefaultFileNames) {
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"", "Proyecto_ORVA.orvarun"},
        {"Línea 1", "Línea_1.orvarun"},
        {"a/b\\c:d", "a_b_c_d.orvarun"},
        {"Planta-Norte_2", "Planta-Norte_2.orvarun"},
        {"...", "___.orvarun"},
    };
    for (const auto& [name, file] : rows)
        EXPECT_EQ(PublishRuntimeDialog::default_file_name(u(name)), u(file)) << name;
}

TEST_F(PublishDialog, FieldsFromTheReleaseSettingsAndTheirFallbacks) {
    struct Row {
        // Held as Json rather than text so that a row can also store null.
        Json target;
        const char* selected;
    };
    // The saved target is trimmed and lower-cased, but an unusable one falls back to windows here,
    // whereas validate_publish_target throws for it.
    for (const Row& row : {Row{"ANDROID", "android"}, Row{" Universal ", "universal"}, Row{"x", "windows"},
                           Row{nullptr, "windows"}}) {
        // Assigning a whole new object leaves no version or publisher key, so every row also
        // exercises those fallbacks.
        project.release_settings = Json{{"publish_target", row.target}};
        PublishRuntimeDialog dialog(project);
        EXPECT_EQ(dialog.selected_target(), u(row.selected)) << row.target.dump();
        EXPECT_EQ(dialog.version_edit->text(), u("1.0.0"));
        EXPECT_EQ(dialog.publisher_edit->text(), u("ORVA Soluciones Tecnológicas"));
        EXPECT_EQ(dialog.output_edit->text(), u("Línea_1.orvarun"));
    }
    // This object has no publish_target, which is why values() reports windows further down.
    project.release_settings = Json{{"package_version", "2.1.0"}, {"publisher", "Planta"}, {"release_notes", "n"}};
    PublishRuntimeDialog dialog(project);
    EXPECT_EQ(dialog.version_edit->text(), u("2.1.0"));
    EXPECT_EQ(dialog.publisher_edit->text(), u("Planta"));
    EXPECT_EQ(dialog.notes_edit->toPlainText(), u("n"));
    EXPECT_EQ(dialog.tag_count_label->text(), QString::number(runtime_tag_count(project)));
    EXPECT_EQ(dialog.windowTitle(), u("Publicar para ORVA HMI Runtime"));

    // From here the fields are edited by hand to show what values() does with blanks, apart from
    // what the constructor loaded.
    dialog.version_edit->setText(u("   "));
    dialog.publisher_edit->setText(u(" "));
    dialog.notes_edit->setPlainText(u("  primera línea\n\n segunda  "));
    dialog.output_edit->setText(u("  /tmp/x.orvarun  "));
    const Json values = dialog.values();
    EXPECT_EQ(values["target"], "windows");
    // A blank field returns the built-in default, not the project's saved "2.1.0".
    EXPECT_EQ(values["package_version"], "1.0.0");
    EXPECT_EQ(values["publisher"], "ORVA Soluciones Tecnológicas");
    EXPECT_EQ(values["release_notes"], "  primera línea\n\n segunda  ");
    // The destination is trimmed, unlike the notes above, where blanks may be intended.
    EXPECT_EQ(values["destination"], "/tmp/x.orvarun");
    EXPECT_EQ(values["compatibility"], validate_publish_target(project.to_dict(), "windows"));
    // Nothing is written to the project while the dialog is open.
    EXPECT_EQ(project.release_settings["package_version"], "2.1.0");
}

// One dialog goes through all the steps in sequence, and prompts.calls keeps growing, so each
// step's indexes depend on the steps before it.
TEST_F(PublishDialog, BlockedTargetAndEmptyOutputKeepTheDialogOpen) {
    PublishRuntimeDialog dialog(project);
    EXPECT_EQ(dialog.summary_label->text(), u("Compatible para publicar"));
    // The expected texts are built from the real report, so a reworded reason does not break this
    // test.
    const Json android = validate_publish_target(project.to_dict(), "android");
    // These two checks are fatal because the first blocker is indexed below.
    ASSERT_FALSE(android["can_publish"].get<bool>()) << android.dump();
    const auto blockers = android["android_blockers"].size();
    ASSERT_GT(blockers, 0u);

    // Selecting the target must refresh the summary and the detail by itself; no other call is
    // made before they are read.
    dialog.target_combo->select_key(QStringLiteral("android"));
    EXPECT_EQ(dialog.summary_label->text(), u("Bloqueado: %1 incompatibilidad(es)").arg(blockers));
    EXPECT_EQ(dialog.summary_label->styleSheet(), QStringLiteral("font-weight:600;color:#b42318;"));
    const Json& first = android["android_blockers"][0];
    const QString alternative = first["alternative"].get<std::string>().empty()
                                    ? u("sin alternativa registrada")
                                    : QString::fromStdString(first["alternative"].get<std::string>());
    // Only the start of the text is compared, which covers the first blocker's row.
    EXPECT_TRUE(dialog.detail->toPlainText().startsWith(
        u("[%1] %2: %3 Alternativa: %4")
            .arg(QString::fromStdString(first["status"].get<std::string>()),
                 QString::fromStdString(first["feature"].get<std::string>()),
                 QString::fromStdString(first["reason"].get<std::string>()), alternative)))
        << dialog.detail->toPlainText().toStdString();
    test::shot(&dialog, QStringLiteral("publish_dialog_android_blocked"));

    dialog.validate_accept();
    // Fatal because calls[0] is read next; a count of one also shows that a single warning was
    // raised.
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].title, u("Destino incompatible"));
    QString expected = u("El proyecto maestro FULL se conserva sin cambios, pero este destino no puede publicarse "
                         "todavía:\n");
    for (const Json& row : android["android_blockers"])
        expected += u("\n- ") + QString::fromStdString(row["feature"].get<std::string>()) + ": " +
                    QString::fromStdString(row["reason"].get<std::string>());
    EXPECT_EQ(prompts.calls[0].text, expected);
    // Zero is QDialog::Rejected and also the result of a dialog that was never finished, so this
    // proves that it was not accepted.
    EXPECT_EQ(dialog.result(), 0);

    // Going back to Windows removes the blockers and leaves the blank output file as the only
    // reason to refuse.
    dialog.target_combo->select_key(QStringLiteral("windows"));
    dialog.output_edit->setText(u("   "));
    dialog.validate_accept();
    ASSERT_EQ(prompts.calls.size(), 2u);
    EXPECT_EQ(prompts.calls[1].title, u("Publicar"));
    EXPECT_EQ(prompts.calls[1].text, u("Selecciona el archivo .orvarun de destino."));
    EXPECT_EQ(dialog.result(), 0);
    // The refusal leaves the field as typed; the blanks are not trimmed away in the widget.
    EXPECT_EQ(dialog.output_edit->text(), u("   "));

    // Examinar… starts from "Proyecto.orvarun" on an empty field; cancelling keeps the field.
    dialog.browse();
    EXPECT_EQ(prompts.calls.back().kind, u("save_file"));
    EXPECT_EQ(prompts.calls.back().title, u("Publicar paquete Runtime"));
    EXPECT_EQ(prompts.calls.back().text, u("Proyecto.orvarun"));
    EXPECT_EQ(prompts.save_filters.back(), u("ORVA Runtime Package (*.orvarun)"));
    // No path has been queued at this point, so the file prompt is answered as a cancel.
    EXPECT_EQ(dialog.output_edit->text(), u("   "));
    // A queued path is the answer to the next file prompt.
    prompts.paths.push_back(u("/datos/planta.orvarun"));
    dialog.browse();
    EXPECT_EQ(dialog.output_edit->text(), u("/datos/planta.orvarun"));
    dialog.validate_accept();
    // With a publishable target and a file name, the same call that refused twice now accepts.
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    test::shot(&dialog, QStringLiteral("publish_dialog_windows"));
}

// A limited driver may be published just like a portable one; the difference shows only in the
// summary's color and in the detail text.
TEST_F(PublishDialog, PortableAndLimitedDrivers) {
    struct Row {
        const char* driver;
        const char* summary;
        const char* color;
        // Tells whether the detail box lists entries or shows the message that nothing was found.
        bool rows;
    };
    for (const Row& row : {Row{"MODBUS_TCP", "Compatible para publicar", "#1b7f46", false},
                           Row{"MODBUS_RTU", "Compatible para publicar", "#9a6700", true}}) {
        SCOPED_TRACE(row.driver);
        // A separate project is needed because the fixture's already holds a device that blocks
        // Android.
        TagStore own_tags;
        HmiProject own(&own_tags);
        DeviceConfig device;
        device.driver = row.driver;
        own.add_device(device);
        PublishRuntimeDialog dialog(own);
        dialog.target_combo->select_key(QStringLiteral("android"));
        EXPECT_EQ(dialog.summary_label->text(), u(row.summary));
        EXPECT_EQ(dialog.summary_label->styleSheet(), QStringLiteral("font-weight:600;color:%1;").arg(u(row.color)));
        // Limited drivers are listed in the detail even though the summary says the project can be
        // published.
        if (row.rows)
            EXPECT_TRUE(dialog.detail->toPlainText().startsWith(u("[LIMITED_ANDROID] modbus_rtu: ")))
                << dialog.detail->toPlainText().toStdString();
        else
            EXPECT_EQ(dialog.detail->toPlainText(),
                      u("No se detectaron incompatibilidades para el destino seleccionado."));
    }
}

}  // namespace
}  // namespace orva
