/*
 * Collects the choices for publishing a runtime package and shows whether the project fits the
 * chosen target. The constructor fills the fields from the project's release_settings, with
 * defaults for what is missing, and a change of target recomputes the report through
 * validate_publish_target. The OK button leads to validate_accept, which closes the dialog only
 * when the target can publish and an output file is named; values() then gathers the result. No
 * report is kept: each use analyses the project's document again.
 */
#include "stage7/ui/publish_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/icons.h"
#include "stage7/runtime_package.h"
#include "stage7/target_compatibility.h"

namespace orva {

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

// The same text as the default of BuildOptions::publisher. It fills the field when the setting is
// empty and replaces a field left blank.
const char* const kDefaultPublisher = "ORVA Soluciones Tecnológicas";

// An absent key and a value that is not text both give an empty string, so callers need one test
// before using a default.
QString text_of(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

}  // namespace

// isLetterOrNumber knows Unicode, so accented letters stay: "Línea 1/A" gives "Línea_1_A.orvarun".
// A name made of blanks is not empty and turns into underscores, not into the default.
QString PublishRuntimeDialog::default_file_name(const QString& project_name) {
    QString name;
    for (const QChar c : project_name)
        name += (c.isLetterOrNumber() || c == '-' || c == '_') ? c : QChar('_');
    if (name.isEmpty()) name = QStringLiteral("Proyecto_ORVA");
    return name + QStringLiteral(".orvarun");
}

PublishRuntimeDialog::PublishRuntimeDialog(HmiProject& project, QWidget* parent) : QDialog(parent), project_(project) {
    setWindowTitle(u("Publicar para ORVA HMI Runtime"));
    setWindowIcon(icon("package"));
    resize(720, 500);
    // Settings that are not an object count as empty, so the text fields below start from their
    // defaults.
    const Json release = project.release_settings.is_object() ? project.release_settings : Json::object();

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(u("Genera un único archivo .orvarun para entregar al PC de destino. El Runtime de "
                               "producción abre este paquete; no necesita el Studio."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // Has no parent yet; addLayout below hands it to the dialog's layout.
    auto* form = new QFormLayout;
    add_row(form, u("Proyecto"), new QLabel(qs(project.name), this));
    tag_count_label = new QLabel(QString::number(runtime_tag_count(project)), this);
    add_row(form, u("TAGs del proyecto"), tag_count_label);
    target_combo = new KeyedCombo(this);
    target_combo->setAccessibleName(u("Destino de publicación Runtime"));
    target_combo->add_keyed(u("Runtime Windows"), QStringLiteral("windows"));
    target_combo->add_keyed(u("Runtime Android"), QStringLiteral("android"));
    target_combo->add_keyed(u("Universal (Windows + Android)"), QStringLiteral("universal"));
    // Must run before currentIndexChanged is connected: refresh_compatibility writes to
    // summary_label and detail, which are still null here.
    target_combo->select_key(text_of(release, "publish_target").trimmed().toLower());
    add_row(form, u("Destino Runtime"), target_combo);
    summary_label = new QLabel(this);
    summary_label->setWordWrap(true);
    summary_label->setAccessibleName(u("Resumen de compatibilidad del destino"));
    add_row(form, u("Compatibilidad"), summary_label);
    detail = new QPlainTextEdit(this);
    detail->setReadOnly(true);
    detail->setMaximumHeight(92);
    detail->setAccessibleName(u("Detalle de compatibilidad del destino"));
    add_row(form, u("Detalle"), detail);
    const QString version = text_of(release, "package_version");
    version_edit = new QLineEdit(version.isEmpty() ? QStringLiteral("1.0.0") : version, this);
    add_row(form, u("Versión del paquete"), version_edit);
    const QString publisher = text_of(release, "publisher");
    publisher_edit = new QLineEdit(publisher.isEmpty() ? u(kDefaultPublisher) : publisher, this);
    add_row(form, u("Publicador"), publisher_edit);
    notes_edit = new QPlainTextEdit(text_of(release, "release_notes"), this);
    notes_edit->setMaximumHeight(100);
    add_row(form, u("Notas"), notes_edit);
    auto* output_row = new QWidget(this);
    auto* output_layout = new QHBoxLayout(output_row);
    output_layout->setContentsMargins(0, 0, 0, 0);
    output_edit = new QLineEdit(default_file_name(qs(project.name)), output_row);
    auto* browse_button = new QPushButton(icon("open"), u("Examinar…"), output_row);
    output_layout->addWidget(output_edit, 1);
    output_layout->addWidget(browse_button);
    add_row(form, u("Archivo .orvarun"), output_row);
    layout->addLayout(form);

    layout->addWidget(note(u("Antes de publicar, Studio ejecutará F7. Si existen errores bloqueantes, no se "
                             "generará el paquete."),
                           this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(u("Publicar"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] { guarded(this, u("Publicar"), [this] { validate_accept(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse_button, &QPushButton::clicked, this, [this] { guarded(this, u("Publicar"), [this] { browse(); }); });
    connect(target_combo, &QComboBox::currentIndexChanged, this,
            [this] { guarded(this, u("Compatibilidad"), [this] { refresh_compatibility(); }); });
    // The first report is requested directly, because the selection was set before the signal was
    // connected.
    refresh_compatibility();
}

QString PublishRuntimeDialog::selected_target() const {
    const QString key = target_combo->current_key();
    return key.isEmpty() ? QStringLiteral("windows") : key;
}

// Turns the project into a document and scans all of it on each call. The fallback in
// selected_target matters here, since an empty target would raise ValueError.
Json PublishRuntimeDialog::compatibility_report() const {
    return validate_publish_target(project_.to_dict(), u8(selected_target()));
}

void PublishRuntimeDialog::refresh_compatibility() {
    // The report is const, so [] may only be used on keys that exist; validate_publish_target sets
    // each one read here.
    const Json report = compatibility_report();
    const Json& blockers = report["android_blockers"];
    const Json& limited = report["android_limited"];
    QString text;
    QString color;
    // can_publish decides the text, and the limited list only the colour. A project whose sole
    // finding is "serial" can be published for Android, shown in the second colour with one detail
    // line. For Windows, blockers leave the summary unchanged but are still listed in the detail.
    if (report["can_publish"].get<bool>()) {
        text = u("Compatible para publicar");
        color = limited.empty() ? QStringLiteral("#1b7f46") : QStringLiteral("#9a6700");
    } else {
        text = u("Bloqueado: %1 incompatibilidad(es)").arg(blockers.size());
        color = QStringLiteral("#b42318");
    }
    summary_label->setText(text);
    summary_label->setStyleSheet(QStringLiteral("font-weight:600;color:%1;").arg(color));
    QStringList lines;
    for (const Json* rows : {&blockers, &limited})
        for (const Json& row : *rows) {
            QString alternative = text_of(row, "alternative");
            if (alternative.isEmpty()) alternative = u("sin alternativa registrada");
            // The four-argument arg fills all places in one pass, so a "%1" inside a feature name
            // taken from the project is not mistaken for a place.
            lines << u("[%1] %2: %3 Alternativa: %4")
                         .arg(text_of(row, "status"), text_of(row, "feature"), text_of(row, "reason"), alternative);
        }
    detail->setPlainText(lines.isEmpty() ? u("No se detectaron incompatibilidades para el destino seleccionado.")
                                         : lines.join('\n'));
}

void PublishRuntimeDialog::validate_accept() {
    const Json report = compatibility_report();
    if (!report["can_publish"].get<bool>()) {
        QString text = u("El proyecto maestro FULL se conserva sin cambios, pero este destino no puede publicarse "
                         "todavía:\n");
        // can_publish is false only for Android or universal with at least one blocker, so this
        // list is not empty.
        for (const Json& row : report["android_blockers"])
            text += u("\n- %1: %2").arg(text_of(row, "feature"), text_of(row, "reason"));
        ui_prompts().warning(this, u("Destino incompatible"), text);
        return;
    }
    if (output_edit->text().trimmed().isEmpty()) {
        ui_prompts().warning(this, u("Publicar"), u("Selecciona el archivo .orvarun de destino."));
        return;
    }
    accept();
}

void PublishRuntimeDialog::browse() {
    // An empty field still gives the chooser a name to start from; an empty answer from the
    // chooser leaves the field as it was.
    QString start = output_edit->text().trimmed();
    if (start.isEmpty()) start = QStringLiteral("Proyecto.orvarun");
    const QString path = ui_prompts().save_file(this, u("Publicar paquete Runtime"), start,
                                                u("ORVA Runtime Package (*.orvarun)"));
    if (!path.isEmpty()) output_edit->setText(path);
}

// Version and publisher fall back to their defaults when blank, while the notes go out untrimmed.
// The target is under "target" here, but the constructor reads it from "publish_target" in
// release_settings, so a caller that stores it there must change the key. The checks of
// validate_accept are not repeated: before OK, the destination may be empty or the target blocked.
Json PublishRuntimeDialog::values() const {
    const QString version = version_edit->text().trimmed();
    const QString publisher = publisher_edit->text().trimmed();
    Json values = Json::object();
    values["target"] = u8(selected_target());
    values["compatibility"] = compatibility_report();
    values["package_version"] = version.isEmpty() ? std::string("1.0.0") : u8(version);
    values["publisher"] = publisher.isEmpty() ? std::string(kDefaultPublisher) : u8(publisher);
    values["release_notes"] = u8(notes_edit->toPlainText());
    values["destination"] = u8(output_edit->text().trimmed());
    return values;
}

}  // namespace orva
