/*
 * Edits the connectors that carry project data to HTTP endpoints or MySQL tables, with one dialog
 * for the list and one for a single record. The record editor ties JSON keys to widgets through
 * maps, so filling the form and reading it back follow the same keys. The list dialog works on its
 * own normalized copy and replaces the project's list when saved. Testing or sending first hands
 * the unsaved list to the manager, so closing without saving has to restore the project's list
 * there. Local receivers started from an editor are remembered by connector id, and closing the
 * list stops those whose connector the project does not keep.
 */
#include "stage4/ui/connector_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/secret_line_edit.h"
#include "designer/dialogs/table_kit.h"
#include "designer/dialogs/tag_selector.h"
#include "designer/dialogs/ui_prompts.h"
#include "stage4/connector_model.h"
#include "stage4/export_profile.h"
#include "stage4/integration_control.h"
#include "stage4/receiver_service.h"
#include "stage4/ui/export_profile_dialogs.h"

namespace orva {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// A missing key gives empty text, and a number is accepted too, which lets the port be shown
// through this.
QString text_of(const Json& record, const char* key) { return qs(to_text(record.value(key, Json("")))); }

// Anything that is not an array gives an empty string.
QString joined(const Json& list, const QString& separator) {
    QStringList parts;
    if (list.is_array())
        for (const Json& item : list) parts.append(qs(to_text(item)));
    return parts.join(separator);
}

// Reads back what joined() shows. Pieces are trimmed and blank ones dropped, so "HIGH, ,LOW,"
// gives HIGH and LOW, and an empty field gives an empty array. A comma inside an entry would split
// it.
Json split_list(const QString& text) {
    Json list = Json::array();
    for (const QString& piece : text.split(',')) {
        const QString part = piece.trimmed();
        if (!part.isEmpty()) list.push_back(part.toStdString());
    }
    return list;
}

void set_status_style(QLabel* label, bool running) {
    label->setStyleSheet(running ? "color: #168a4a; font-weight: 600;" : "color: #66758a;");
}

}  // namespace

// Masks in two passes: first the connector's own secrets through redact_text(), then the value of
// URL parameters whose name contains a telling word. The second pass also covers credentials typed
// into a URL that are not stored as a secret field.
QString redact_connector_cell(const std::string& text, const Json& connector) {
    QString out = qs(redact_text(text, connector_secrets(connector)));
    // Group 1 keeps the separator, the name and the "="; the value runs up to the next &, # or
    // space. Thus "in.php?id=4&AccessToken=9f" becomes "in.php?id=4&AccessToken=***". The word may
    // sit anywhere in the name and in any case, so a parameter called "monkey" is masked as well.
    static const QRegularExpression query(
        R"(([?&;][^=&#\s]*(?:key|token|secret|password|passwd|pwd|signature|auth)[^=&#\s]*=)[^&#\s]*)",
        QRegularExpression::CaseInsensitiveOption);
    out.replace(query, "\\1***");
    return out;
}

// ---- editor -------------------------------------------------------------------------------

ConnectorEditDialog::ConnectorEditDialog(const QStringList& tag_names, const Json& connector, QWidget* parent,
                                         ReceiverService* receivers)
    : ValidatedDialog("No se puede guardar este conector:", parent),
      tag_names_(tag_names),
      record_(connector.is_null() ? default_connector() : normalize_connector(connector)) {
    // A service is created and owned here when the caller passes none. A passed one is merely
    // pointed to and must outlive the dialog.
    if (!receivers) own_receivers_ = make_receiver_service();
    receivers_ = receivers ? receivers : own_receivers_.get();
    setWindowTitle("Conector de datos MySQL / Web");
    resize(760, 900);
    // All fields below are filled from record_, which the initializer list set to the default
    // connector for a null argument and to the normalized record otherwise.
    const Json& r = record_;
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_, 1);

    QWidget* page = nullptr;
    QFormLayout* form = nullptr;
    // The field helpers below capture page and form by reference, so they add to whichever tab was
    // begun last. Each tab must therefore be filled and passed to addTab() before the next
    // begin_tab().
    const auto begin_tab = [&] {
        page = new QWidget(tabs_);
        form = new QFormLayout(page);
    };
    // The map passed as "into" decides how a field behaves: secrets_ gets a SecretLineEdit, lists_
    // shows an array as comma-separated text, and value() later trims, splits or keeps the text
    // according to the same map. The comparison is by address, so the member maps themselves have
    // to be passed.
    const auto line = [&](const char* label, const char* key, std::map<QString, QLineEdit*>& into) {
        QLineEdit* edit = &into == &secrets_ ? new SecretLineEdit(page) : new QLineEdit(page);
        // Comparing with a std::string compares the characters; two char pointers would compare
        // addresses. The separator affects the display alone, as split_list() trims each piece.
        edit->setText(&into == &lists_ ? joined(r.value(key, Json::array()), key == std::string("tls_versions") ? "," : ", ")
                                       : text_of(r, key));
        into[key] = edit;
        add_row(form, label, edit);
        return edit;
    };
    const auto check = [&](const char* label, const char* key) {
        auto* box = new QCheckBox(page);
        box->setChecked(truthy(r.value(key, Json(false))));
        checks_[key] = box;
        add_row(form, label, box);
    };
    const auto spin = [&](const char* label, const char* key, int lo, int hi, const char* suffix = "") {
        // The number is clamped before the cast to int, so a huge stored value cannot wrap. A port
        // of 70000 would come up as 65535, and a missing key starts at the lower bound.
        auto* box = int_spin(lo, hi, static_cast<int>(clamp_int(safe_int(r.value(key, Json(lo)), lo), lo, hi)),
                             QString::fromUtf8(suffix), page);
        spins_[key] = box;
        add_row(form, label, box);
        return box;
    };
    const auto real = [&](const char* label, const char* key, double lo, double hi, int decimals,
                          const char* suffix = "") {
        auto* box = real_spin(lo, hi, decimals, safe_float(r.value(key, Json(lo)), lo), QString::fromUtf8(suffix), page);
        reals_[key] = box;
        add_row(form, label, box);
    };
    // Registering the combo in combos_ is what makes value() store its selected key and lets
    // update_fields() find it by name.
    const auto choice = [&](const char* label, const char* key, std::vector<LabelKey> entries) {
        auto* combo = new KeyedCombo(page);
        for (const auto& [text, entry] : entries) combo->add_keyed(QString::fromUtf8(text), QString::fromUtf8(entry));
        combo->select_key(text_of(r, key));
        combos_[key] = combo;
        add_row(form, label, combo);
        return combo;
    };

    // General
    begin_tab();
    // Kept out of the field maps because value() replaces a blank name with a default. The API key
    // header and the charset are handled the same way.
    name_ = new QLineEdit(text_of(r, "name"), page);
    add_row(form, "Nombre", name_);
    check("Habilitado", "enabled");
    kind_ = new QComboBox(page);
    kind_->addItems({"HTTP", "MYSQL"});
    // findText() gives -1 for an unknown kind; max() turns that into index 0, HTTP.
    kind_->setCurrentIndex(std::max(0, kind_->findText(text_of(r, "kind"))));
    add_row(form, "Tipo", kind_);
    auto* source = new KeyedCombo(page);
    add_sources(source);
    source->select_key(text_of(r, "source"));
    // Source and trigger get their entries from shared helpers and not from choice(), so they have
    // to be registered in combos_ by hand.
    combos_["source"] = source;
    add_row(form, "Fuente", source);
    auto* trigger = new KeyedCombo(page);
    add_triggers(trigger);
    trigger->select_key(text_of(r, "trigger"));
    combos_["trigger"] = trigger;
    add_row(form, "Disparo", trigger);
    spin("Cada", "interval_seconds", 1, 86400, " s");
    trigger_tag_ = new QComboBox(page);
    trigger_tag_->setEditable(true);
    trigger_tag_->addItems(tag_names);
    // Set as edit text so that a stored tag missing from the project's tag list is still shown and
    // kept.
    trigger_tag_->setEditText(text_of(r, "trigger_tag"));
    add_row(form, "TAG disparador", trigger_tag_);
    QStringList selection;
    for (const Json& tag : r.value("tags", Json::array())) selection.append(qs(to_text(tag)));
    tags_ = new TagSelectorWidget(tag_names, selection, page);
    add_row(form, "TAGs", tags_);
    real("Ventana", "lookback_minutes", 0.01, 525600, 2, " min");
    spin("Timeout conexión", "timeout_seconds", 1, 300, " s");
    spin("Reintentos", "retry_count", 0, 20);
    spin("Base backoff", "retry_base_seconds", 1, 3600, " s");
    form->addRow(note("Fuentes directas: TAG_CHANGES, TAG_SAMPLES, ALARM_EVENTS y AUDIT_EVENTS no necesitan leer un "
                      "histórico local. Puedes usar una tabla distinta para cada conector. Si la nube se cae, la cola "
                      "offline solo actúa como spool técnico de entrega.",
                      page));
    tabs_->addTab(page, "General");

    // Filtros / ruteo
    begin_tab();
    real("Deadband cambio TAG", "tag_deadband", 0, 1000000000000.0, 6);
    choice("Calidad TAG", "quality_filter",
           {{"Todas las calidades", "ALL"}, {"Solo GOOD", "GOOD_ONLY"}, {"Solo BAD/STALE/ERROR", "BAD_ONLY"}});
    line("Prioridades alarma", "alarm_priorities", lists_)->setPlaceholderText("CRITICAL,HIGH,MEDIUM,LOW · vacío = todas");
    line("Grupos alarma", "alarm_groups", lists_)->setPlaceholderText("Proceso,Seguridad · vacío = todos");
    line("Eventos alarma", "alarm_event_types", lists_)->setPlaceholderText("ACTIVE,RETURN,ACK,NORMAL · vacío = todos");
    line("Acciones Audit", "audit_actions", lists_)->setPlaceholderText("WRITE_VALUE,LOGIN,ACK_ALARM · vacío = todas");
    line("Categorías Audit", "audit_categories", lists_)
        ->setPlaceholderText("OPERATOR,TAG,SECURITY,SYSTEM · vacío = todas");
    choice("Resultado Audit", "audit_result", {{"Todos", "ALL"}, {"Solo OK", "OK"}, {"Solo ERROR", "ERROR"}});
    form->addRow(note("Los filtros se aplican antes de encolar/enviar. Así puedes tener, por ejemplo, alarmas críticas "
                      "en una tabla y temperaturas en otra.",
                      page));
    tabs_->addTab(page, "Filtros / ruteo");

    // HTTP
    begin_tab();
    // launch_local_server() looks this field up as trimmed_["url"] to fill in the endpoint, so it
    // must stay in that map under that key.
    line("URL PHP/API", "url", trimmed_);
    line("API Key", "api_key", secrets_);
    api_key_header_ = new QLineEdit(text_of(r, "api_key_header"), page);
    add_row(form, "Header API Key", api_key_header_);
    line("Bearer", "bearer_token", secrets_);
    auto* assistant = new QWidget(page);
    auto* grid = new QGridLayout(assistant);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    auto* generate = new QPushButton("Generar receptor PHP…", assistant);
    auto* launch = new QPushButton("Iniciar servidor local", assistant);
    open_viewer_ = new QPushButton("Abrir visor", assistant);
    stop_server_ = new QPushButton("Detener servidor", assistant);
    // Lays the four buttons out two per row: the third has index 2, which gives row 1, column 0.
    int index = 0;
    for (QPushButton* button : {generate, launch, open_viewer_, stop_server_}) {
        button->setMinimumHeight(30);
        grid->addWidget(button, index / 2, index % 2);
        ++index;
    }
    add_row(form, "Asistente", assistant);
    status_ = new QLabel(page);
    status_->setAccessibleName("Estado del servidor HTTP local");
    add_row(form, "Estado", status_);
    form->addRow(note("Genera un endpoint, visor y configuración listos para hosting; o inicia el receptor local "
                      "automático, incluso sin instalar PHP.",
                      page));
    tabs_->addTab(page, "HTTP");

    // MySQL
    begin_tab();
    line("Host", "host", trimmed_);
    spin("Puerto", "port", 1, 65535);
    line("Base de datos", "database", trimmed_);
    // Goes into raw_, so unlike host and database it is stored exactly as typed, spaces included.
    // The secrets are not trimmed either.
    line("Usuario", "username", raw_);
    line("Contraseña", "password", secrets_);
    line("Variable entorno contraseña", "password_env", trimmed_);
    line("Tabla destino", "table", trimmed_);
    check("Crear tabla", "auto_create_table");
    choice("Diseño de tabla", "table_layout",
           {{"Columnas específicas según fuente", "SOURCE_NATIVE"}, {"Esquema genérico compatible R6.2", "GENERIC"}});
    spin("Batch", "batch_size", 1, 5000);
    choice("Comportamiento MySQL", "write_mode",
           {{"Log continuo — INSERT/append", "APPEND_LOG"}, {"Snapshot — reemplazar tabla", "SNAPSHOT_REPLACE"}});
    // The special text replaces the number at the minimum of the range, here 0. The text therefore
    // depends on the lower bound staying 0.
    spin("Máx. filas tabla", "retention_rows", 0, 100000000)->setSpecialValueText("Sin límite");
    choice("Al llegar al límite", "retention_strategy",
           {{"Eliminar filas más antiguas", "DELETE_OLDEST"}, {"Detener y avisar", "STOP"}, {"Sin límite", "UNLIMITED"}});
    charset_ = new QLineEdit(text_of(r, "charset"), page);
    add_row(form, "Charset", charset_);
    check("Reutilizar conexión + ping/reconnect", "reuse_connection");
    check("Cola offline persistente", "persistent_queue");
    check("Vaciar cola antes de datos nuevos", "flush_queue_first");
    spin("Read timeout", "read_timeout_seconds", 1, 300, " s");
    spin("Write timeout", "write_timeout_seconds", 1, 300, " s");
    form->addRow(note("Puedes crear varios conectores al mismo hosting y apuntarlos a tablas diferentes. Para "
                      "historiales usa Log continuo (APPEND). Snapshot queda solo para tablas de estado actual. La "
                      "retención puede eliminar las filas más antiguas o detener el registro. UUID + INSERT IGNORE "
                      "evitan duplicados; la cola offline SQLite solo conserva lotes pendientes mientras MySQL está "
                      "caído.",
                      page));
    tabs_->addTab(page, "MySQL");

    // TLS
    begin_tab();
    check("Exigir sesión TLS", "require_tls");
    line("CA", "ssl_ca", trimmed_);
    line("Certificado cliente", "ssl_cert", trimmed_);
    line("Clave cliente", "ssl_key", trimmed_);
    check("Verificar certificado", "ssl_verify_cert");
    check("Verificar identidad/hostname", "ssl_verify_identity");
    line("TLS versions", "tls_versions", lists_);
    form->addRow(note("Producción: usa CA + Verificar certificado + Verificar identidad. Si marcas 'Exigir sesión "
                      "TLS', la prueba falla si MySQL negocia sin cifrado.",
                      page));
    tabs_->addTab(page, "TLS");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ConnectorEditDialog::validate_and_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Wraps a member function as a slot that runs through guarded(). The title is captured as a
    // bare pointer, so callers must pass string literals, which outlive the connection.
    const auto guard = [this](const char* title, void (ConnectorEditDialog::*slot)()) {
        return [this, title, slot] { guarded(this, QString::fromUtf8(title), [this, slot] { (this->*slot)(); }); };
    };
    connect(generate, &QPushButton::clicked, this, guard("Receptor PHP", &ConnectorEditDialog::generate_php_package));
    connect(launch, &QPushButton::clicked, this, guard("Servidor local", &ConnectorEditDialog::launch_local_server));
    connect(open_viewer_, &QPushButton::clicked, this, guard("Servidor local", &ConnectorEditDialog::open_local_viewer));
    connect(stop_server_, &QPushButton::clicked, this, guard("Servidor local", &ConnectorEditDialog::stop_local_server));

    guarded(this, "Servidor local", [this] { refresh_local_server_status(); });
    // Applied once by hand before the signals are connected, so filling the form does not trigger
    // the rules but the form still opens with the right fields enabled.
    update_fields();
    const auto rules = guard("Conector", &ConnectorEditDialog::update_fields);
    connect(kind_, &QComboBox::currentIndexChanged, this, rules);
    connect(combos_["source"], &QComboBox::currentIndexChanged, this, rules);
    connect(combos_["trigger"], &QComboBox::currentIndexChanged, this, rules);
    // The row limit takes part in the rules because the retention strategy is enabled or disabled
    // when the limit moves between 0 and a positive number.
    connect(spins_["retention_rows"], &QSpinBox::valueChanged, this, rules);
}

ConnectorEditDialog::~ConnectorEditDialog() = default;

QString ConnectorEditDialog::kind() const { return kind_->currentText(); }
// Comes from record_ and not from a widget, so it stays the same during the edit; the receiver
// calls are keyed by it.
std::string ConnectorEditDialog::id() const { return to_text(record_["connector_id"]); }

// Makes the fields agree with the chosen source, trigger, kind and row limit. Disabling a field
// does not clear it, and value() still stores what it holds. The lookups use operator[], which
// would insert a null pointer for an unregistered key, so the constructor must have built the
// fields named here.
void ConnectorEditDialog::update_fields() {
    // Selecting a key below can emit currentIndexChanged, which is connected to this method; the
    // flag stops that nested call.
    if (in_rules_) return;
    in_rules_ = true;
    const std::string source = combos_["source"]->current_key().toStdString();
    const bool direct = is_direct_event_source(source);
    KeyedCombo* trigger = combos_["trigger"];
    if (direct) trigger->select_key("SOURCE_EVENT");
    // Comes after the line above, so INTERVAL wins for TAG_SAMPLES even if that source also counts
    // as direct.
    if (source == "TAG_SAMPLES") trigger->select_key("INTERVAL");
    trigger->setEnabled(!direct && source != "TAG_SAMPLES");
    // Read after the forced selections, since the enabled states below depend on the trigger that
    // ended up selected.
    const QString trigger_key = trigger->current_key();
    // The interval can be edited for TAG_SAMPLES and for sources that are not direct with an
    // INTERVAL trigger. Under TAG_CHANGE it is greyed out and the trigger tag is enabled in its
    // place.
    spins_["interval_seconds"]->setEnabled(source == "TAG_SAMPLES" || (trigger_key == "INTERVAL" && !direct));
    trigger_tag_->setEnabled(trigger_key == "TAG_CHANGE" && !direct);
    const bool mysql = kind() == "MYSQL";
    KeyedCombo* mode = combos_["write_mode"];
    // A direct source fixes the mode to APPEND_LOG for both kinds. For other sources the mode is a
    // choice, and just for MYSQL.
    if (direct) {
        mode->select_key("APPEND_LOG");
        mode->setEnabled(false);
    } else {
        mode->setEnabled(mysql);
    }
    spins_["retention_rows"]->setEnabled(mysql);
    // With a limit of 0 there is nothing to enforce, so the strategy is locked; at 5000 rows on
    // MYSQL it opens.
    combos_["retention_strategy"]->setEnabled(mysql && spins_["retention_rows"]->value() > 0);
    in_rules_ = false;
}

// Builds the record from the widgets without changing record_, so it can be called at any time:
// for validation, for the receiver actions and by the list dialog after the editor closes.
Json ConnectorEditDialog::value() const {
    // Starting from a copy keeps keys that have no widget.
    Json r = record_;
    const QString name = name_->text().trimmed();
    r["name"] = (name.isEmpty() ? QString("Conector") : name).toStdString();
    for (const auto& [key, edit] : trimmed_) r[key.toStdString()] = edit->text().trimmed().toStdString();
    r["trigger_tag"] = trigger_tag_->currentText().trimmed().toStdString();
    // Secrets and the user name are taken untrimmed, because leading or trailing spaces can belong
    // to them.
    for (const auto* map : {&secrets_, &raw_})
        for (const auto& [key, edit] : *map) r[key.toStdString()] = edit->text().toStdString();
    // A blank header or charset is never stored as such: they become "X-API-Key" and "utf8mb4".
    const QString header = api_key_header_->text().trimmed();
    r["api_key_header"] = (header.isEmpty() ? QString("X-API-Key") : header).toStdString();
    const QString charset = charset_->text().trimmed();
    r["charset"] = (charset.isEmpty() ? QString("utf8mb4") : charset).toStdString();
    for (const auto& [key, edit] : lists_) r[key.toStdString()] = split_list(edit->text());
    r["kind"] = kind().toStdString();
    for (const auto& [key, combo] : combos_) r[key.toStdString()] = combo->current_key().toStdString();
    for (const auto& [key, box] : checks_) r[key.toStdString()] = box->isChecked();
    for (const auto& [key, box] : spins_) r[key.toStdString()] = box->value();
    for (const auto& [key, box] : reals_) r[key.toStdString()] = box->value();
    Json tags = Json::array();
    for (const QString& tag : tags_->value()) tags.push_back(tag.toStdString());
    r["tags"] = tags;
    // Set after the field maps, so the result carries the same id as the record being edited and
    // can replace it in the list.
    r["connector_id"] = record_["connector_id"];
    return normalize_connector(r);
}

// Checks value(), which is exactly the record the caller would receive, against the tag names
// given to the constructor. An empty list means no objection.
QStringList ConnectorEditDialog::validation_errors() const {
    std::vector<std::string> known;
    for (const QString& name : tag_names_) known.push_back(name.toStdString());
    QStringList messages;
    for (const std::string& message : connector_config_errors(value(), known)) messages.append(qs(message));
    return messages;
}

void ConnectorEditDialog::validate_and_accept() { accept(); }

// Asks the service by connector id, so a receiver started in an earlier editor on the same service
// is shown as active too. The viewer and stop buttons follow the answer.
void ConnectorEditDialog::refresh_local_server_status() {
    const std::optional<Json> running = receivers_ ? receivers_->status(id()) : std::nullopt;
    open_viewer_->setEnabled(running.has_value());
    stop_server_->setEnabled(running.has_value());
    if (running) {
        // Both texts are passed in one arg() call, which fills the placeholders in a single step;
        // a "%2" inside the first text would stay as it is.
        status_->setText(QString("● Activo · %1 · puerto %2")
                             .arg(text_of(*running, "kind").toUpper(), text_of(*running, "port")));
    } else {
        status_->setText("● Servidor local detenido");
    }
    set_status_style(status_, running.has_value());
}

void ConnectorEditDialog::generate_php_package() {
    if (kind() != "HTTP") {
        ui_prompts().warning(this, "Receptor PHP", "Selecciona Tipo HTTP antes de generar el receptor.");
        return;
    }
    const QString folder = ui_prompts().folder(this, "Carpeta para receptor PHP", {});
    if (folder.isEmpty()) return;
    try {
        // Uses the form as it stands, unsaved edits included.
        const std::string written = receivers_->generate_kit(value(), folder.toStdString());
        ui_prompts().information(this, "Receptor PHP",
                                 "Receptor generado correctamente en:\n" + qs(written) +
                                     "\n\nGuarda INSTALL_TOKEN.txt y VIEWER_TOKEN.txt en privado, sube los demás "
                                     "archivos y abre install.php.");
    } catch (const std::exception& error) {
        ui_prompts().critical(this, "Receptor PHP", QString::fromUtf8(error.what()));
    }
}

void ConnectorEditDialog::launch_local_server() {
    if (kind() != "HTTP") {
        ui_prompts().warning(this, "Servidor local", "Selecciona Tipo HTTP antes de iniciar el servidor.");
        return;
    }
    try {
        const LocalReceiverStart started = receivers_->start(value());
        // Recorded straight after the start, before any later step can fail. The list dialog reads
        // this set even when the editor is cancelled, and uses it to stop receivers whose
        // connector was not kept.
        started_.insert(id());
        // Changes the field, not record_: the new URL reaches the list only if the editor is
        // accepted.
        trimmed_["url"]->setText(qs(started.endpoint));
        refresh_local_server_status();
        ui_prompts().information(this, "Servidor local",
                                 "Servidor iniciado automáticamente.\n\nEndpoint: " + qs(started.endpoint) +
                                     "\nVisor: " + qs(started.viewer) + "\nPID: " + QString::number(started.pid) +
                                     "\n\nLa URL quedó aplicada al conector.");
    } catch (const std::exception& error) {
        ui_prompts().critical(this, "Servidor local", QString::fromUtf8(error.what()));
    }
}

void ConnectorEditDialog::open_local_viewer() {
    // A false answer can mean the receiver stopped since the last look, so the label and buttons
    // are brought up to date before the warning.
    if (receivers_->open_viewer(id())) return;
    refresh_local_server_status();
    ui_prompts().warning(this, "Servidor local", "No existe un servidor local activo para este conector.");
}

void ConnectorEditDialog::stop_local_server() {
    const bool stopped = receivers_->stop(id());
    // Refreshed before the message box opens, so the buttons behind it already match. A false
    // result from stop() means there was nothing to stop.
    refresh_local_server_status();
    if (stopped)
        ui_prompts().information(this, "Servidor local", "El servidor local se detuvo y liberó su puerto.");
    else
        ui_prompts().warning(this, "Servidor local", "El servidor ya estaba detenido.");
}

// Finds a widget by its record key, trying the separately held widgets first and then the maps.
// "open_viewer" and "stop_server" are not record keys but name two buttons. An unknown key gives
// nullptr, and find() avoids inserting an entry as operator[] would.
QWidget* ConnectorEditDialog::field(const QString& key) const {
    if (key == "name") return name_;
    if (key == "kind") return kind_;
    if (key == "trigger_tag") return trigger_tag_;
    if (key == "tags") return tags_;
    if (key == "api_key_header") return api_key_header_;
    if (key == "charset") return charset_;
    if (key == "open_viewer") return open_viewer_;
    if (key == "stop_server") return stop_server_;
    for (const auto* map : {&trimmed_, &secrets_, &raw_, &lists_})
        if (auto it = map->find(key); it != map->end()) return it->second;
    if (auto it = checks_.find(key); it != checks_.end()) return it->second;
    if (auto it = spins_.find(key); it != spins_.end()) return it->second;
    if (auto it = reals_.find(key); it != reals_.end()) return it->second;
    if (auto it = combos_.find(key); it != combos_.end()) return it->second;
    return nullptr;
}

// ---- list ---------------------------------------------------------------------------------

ConnectorsDialog::ConnectorsDialog(HmiProject& project, TagStore* tags, IntegrationControl* manager, QWidget* parent,
                                   ReceiverService* receivers)
    : QDialog(parent), project_(project), tags_(tags), manager_(manager) {
    // The service belongs to this dialog or to its caller and never to an editor, so a receiver
    // can go on running after the editor that started it is closed.
    if (!receivers) own_receivers_ = make_receiver_service();
    receivers_ = receivers ? receivers : own_receivers_.get();
    // Normalised once, so a record without an id keeps the one it gets here.
    working_ = Json::array();
    // The project's list is copied; adding, editing and removing act on this copy until save().
    if (project.data_connectors.is_array())
        for (const Json& record : project.data_connectors) working_.push_back(normalize_connector(record));
    setWindowTitle("Conectores MySQL / Web");
    resize(1200, 650);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* heading = new QLabel("CONECTORES DE DATOS", this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    top->addWidget(heading);
    top->addStretch();
    auto* add_button = new QPushButton("＋ Conector", this);
    auto* edit_button = new QPushButton("Editar", this);
    auto* delete_button = new QPushButton("Eliminar", this);
    auto* test_button = new QPushButton("Probar conexión", this);
    auto* send_button = new QPushButton("Enviar ahora", this);
    for (QPushButton* button : {add_button, edit_button, delete_button, test_button, send_button})
        top->addWidget(button);
    layout->addLayout(top);
    table_ = new QTableWidget(this);
    // The order must match the 14 cells that rebuild() passes to set_row().
    setup_read_only_table(table_, {"Nombre", "Tipo", "Fuente", "Disparo", "Intervalo", "Destino", "Modo", "Retención",
                                   "Estado", "Cola", "Latencia", "TLS", "Último error", "ID"});
    // Fourteen columns: sized to their texts (at most 280 px each), one line per connector.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setMaximumSectionSize(280);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);
    layout->addWidget(table_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    const QString title = windowTitle();
    // The title is captured by value, since the local QString it comes from is gone when a button
    // is clicked.
    const auto guard = [this](const QString& box_title, void (ConnectorsDialog::*slot)()) {
        return [this, box_title, slot] { guarded(this, box_title, [this, slot] { (this->*slot)(); }); };
    };
    connect(add_button, &QPushButton::clicked, this, guard(title, &ConnectorsDialog::add));
    connect(edit_button, &QPushButton::clicked, this, guard(title, &ConnectorsDialog::edit));
    connect(delete_button, &QPushButton::clicked, this, guard(title, &ConnectorsDialog::remove));
    connect(test_button, &QPushButton::clicked, this, guard("Prueba conector", &ConnectorsDialog::test));
    connect(send_button, &QPushButton::clicked, this, guard("Enviar ahora", &ConnectorsDialog::send));
    connect(buttons, &QDialogButtonBox::accepted, this, guard(title, &ConnectorsDialog::save));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    rebuild();
}

ConnectorsDialog::~ConnectorsDialog() = default;

// Gives the current row as an index into working_. This holds because rebuild() writes one row per
// record in list order. No current row (-1) or an index past the end gives nullopt.
std::optional<int> ConnectorsDialog::selected() const {
    const int row = table_->currentRow();
    if (row < 0 || row >= static_cast<int>(working_.size())) return std::nullopt;
    return row;
}

QStringList ConnectorsDialog::tag_names() const {
    QStringList names;
    if (tags_)
        for (const std::string& name : tags_->names()) names.append(qs(name));
    return names;
}

// Keeps the length and order of working_, so a row from selected() can index the result as well.
Json ConnectorsDialog::normalised_list() const {
    Json list = Json::array();
    for (const Json& record : working_) list.push_back(normalize_connector(record));
    return list;
}

void ConnectorsDialog::rebuild() {
    std::map<std::string, Json> states;
    // The states are extra information: if reading them throws, the connectors are still listed,
    // with IDLE, 0 rows queued and no error.
    try {
        if (manager_) states = manager_->states();
    } catch (...) {
        states.clear();  // no state: the default cells
    }
    table_->setRowCount(static_cast<int>(working_.size()));
    for (int row = 0; row < static_cast<int>(working_.size()); ++row) {
        const Json r = normalize_connector(working_[static_cast<std::size_t>(row)]);
        const std::string id = to_text(r["connector_id"]);
        const auto found = states.find(id);
        // A missing state or one that is not an object becomes an empty object, so the lookups
        // below fall to their defaults.
        const Json state = found != states.end() && found->second.is_object() ? found->second : Json::object();
        const bool http = to_text(r["kind"]) == "HTTP";
        // HTTP shows the URL and other kinds show host:port/database.table, for example
        // "db1:3306/plant.readings".
        const std::string destination =
            http ? to_text(r["url"])
                 : to_text(r["host"]) + ":" + to_text(r["port"]) + "/" + to_text(r["database"]) + "." + to_text(r["table"]);
        const std::int64_t retention = safe_int(r["retention_rows"], 0);
        // Either a limit of 0 or the UNLIMITED strategy means no limit. A limit of 5000 with
        // DELETE_OLDEST reads "5000 / DELETE_OLDEST".
        const QString retention_text = retention == 0 || to_text(r["retention_strategy"]) == "UNLIMITED"
                                           ? QString("∞")
                                           : QString::number(retention) + " / " + text_of(r, "retention_strategy");
        const QString status = state.contains("state") ? text_of(state, "state") : QString("IDLE");
        // The destination and the last error go through redact_connector_cell(), since a URL or an
        // error text can contain credentials. A new cell that shows either should do the same.
        set_row(table_, row,
                {text_of(r, "name"), text_of(r, "kind"), text_of(r, "source"), text_of(r, "trigger"),
                 text_of(r, "interval_seconds") + " s", redact_connector_cell(destination, r), text_of(r, "write_mode"),
                 retention_text, status, QString::number(safe_int(state.value("queued_rows", Json(0)), 0)) + " filas",
                 qs(to_text(state.value("last_latency_ms", Json(0)))) + " ms", text_of(state, "tls_cipher"),
                 redact_connector_cell(to_text(state.value("last_error", Json(""))), r), qs(id)});
    }
    table_->resizeColumnsToContents();
}

void ConnectorsDialog::track(const ConnectorEditDialog& editor) {
    started_.insert(editor.started_receivers().begin(), editor.started_receivers().end());
}

void ConnectorsDialog::add() {
    // The null record makes the editor start from the default connector. Passing receivers_ on
    // means a receiver started there is known to this dialog's service.
    ConnectorEditDialog editor(tag_names(), nullptr, this, receivers_);
    const int result = editor.exec();
    // Comes before the check of the result, because a cancelled editor may have started a receiver
    // that done() has to stop.
    track(editor);
    if (result != QDialog::Accepted) return;
    working_.push_back(editor.value());
    rebuild();
}

void ConnectorsDialog::edit() {
    const auto row = selected();
    if (!row) return;
    ConnectorEditDialog editor(tag_names(), working_[static_cast<std::size_t>(*row)], this, receivers_);
    const int result = editor.exec();
    track(editor);
    if (result != QDialog::Accepted) return;
    // Replaced in place, so the connector keeps its row and, as value() carries the id over, its
    // identity.
    working_[static_cast<std::size_t>(*row)] = editor.value();
    rebuild();
}

void ConnectorsDialog::remove() {
    const auto row = selected();
    if (!row) return;
    // Removes it from the working list alone. A receiver started for it during this dialog is
    // stopped in done(), once it is clear that the project does not keep the connector.
    working_.erase(working_.begin() + *row);
    rebuild();
}

void ConnectorsDialog::test() {
    const auto row = selected();
    // busy_ turns away a second click that arrives while a test or send is still running, for
    // instance from a nested event loop.
    if (!row || !manager_ || busy_) return;
    busy_ = true;
    // Set before configure() is tried, so done() puts the project's list back even when that call
    // fails halfway.
    configured_ = true;
    // The manager gets the whole unsaved list, not one record, and this same copy supplies the id,
    // so both agree.
    const Json list = normalised_list();
    const std::string id = to_text(list[static_cast<std::size_t>(*row)]["connector_id"]);
    std::pair<bool, std::string> result;
    try {
        manager_->configure(list);
        result = manager_->test(id);
    } catch (const std::exception& error) {
        result = {false, error.what()};  // shown redacted like any answer of the manager
    } catch (...) {
        result = {false, "Error inesperado."};
    }
    busy_ = false;
    // Redacted with the record that was tested, whose secrets are the ones likely to appear in the
    // answer.
    const QString message = redact_connector_cell(result.second, list[static_cast<std::size_t>(*row)]);
    if (result.first)
        ui_prompts().information(this, "Prueba conector", message);
    else
        ui_prompts().critical(this, "Prueba conector", message);
    // Run on success and failure alike, to show the states the manager holds after the test.
    rebuild();
}

// Sends one connector's data now, using the unsaved list as test() does, and reports three
// outcomes: rows delivered, a success without rows, and a failure.
void ConnectorsDialog::send() {
    const auto row = selected();
    if (!row || !manager_ || busy_) return;
    busy_ = true;
    configured_ = true;
    const Json list = normalised_list();
    const Json& record = list[static_cast<std::size_t>(*row)];
    const std::string id = to_text(record["connector_id"]);
    bool ok = false;
    Json state = Json::object();
    try {
        manager_->configure(list);
        ok = manager_->trigger(id, "MANUAL");
        // Read after trigger(), so the row count and the last error include this run.
        const auto& states = manager_->states();
        const auto found = states.find(id);
        if (found != states.end() && found->second.is_object()) state = found->second;
    } catch (const std::exception& error) {
        // trigger() may already have returned true when states() throws, so ok has to be reset
        // here.
        ok = false;
        state = Json{{"last_error", error.what()}};
    } catch (...) {
        ok = false;
        state = Json::object();
    }
    busy_ = false;
    const std::int64_t delivered = safe_int(state.value("last_delivered_rows", Json(0)), 0);
    // A success with 3 rows is reported as information. A success with 0 rows gets a warning,
    // because the connection worked but nothing was written.
    if (ok && delivered > 0) {
        ui_prompts().information(this, "Enviar ahora",
                                 QString("Envío correcto: %1 fila(s) entregada(s).").arg(delivered));
    } else if (ok) {
        ui_prompts().warning(this, "Enviar ahora",
                             "La conexión respondió correctamente, pero la fuente devolvió 0 filas. No se insertó "
                             "ningún dato.");
    } else {
        // The manager may give no error text; the user is then pointed to the status columns.
        const std::string error = to_text(state.value("last_error", Json("")));
        ui_prompts().warning(this, "Enviar ahora",
                             "Falló el envío. " +
                                 (error.empty() ? QString("Revisa el estado/error.") : redact_connector_cell(error, record)));
    }
    rebuild();
}

// Replaces the project's list before changed() is emitted, so a slot called directly sees the new
// connectors. accept() then leads to done() with Accepted, which does not hand the manager a list.
void ConnectorsDialog::save() {
    project_.data_connectors = normalised_list();
    configured_ = false;
    Q_EMIT changed();
    accept();
}

// QDialog sends accept, reject and closing the window through here, so one place restores the
// manager and stops leftover receivers.
void ConnectorsDialog::done(int result) {
    // Read from the project and not from working_: after save() this is the new list, after Cancel
    // the old one.
    Json kept = Json::array();
    if (project_.data_connectors.is_array())
        for (const Json& record : project_.data_connectors) kept.push_back(normalize_connector(record));
    // After a test or send on the unsaved list, the manager goes back to the project's list.
    if (result != QDialog::Accepted && configured_ && manager_)
        guarded(this, windowTitle(), [this, &kept] { manager_->configure(kept); });
    configured_ = false;
    // Receivers started from the editors for connectors the project does not keep.
    std::set<std::string> ids;
    // If editors started receivers for A and B and the project ends up with A alone, B is stopped
    // and A goes on running.
    for (const Json& record : kept) ids.insert(to_text(record["connector_id"]));
    for (const std::string& id : started_)
        if (!ids.count(id) && receivers_) guarded(this, windowTitle(), [this, &id] { receivers_->stop(id); });
    started_.clear();
    // Called last, because it hides the dialog and emits the finished signal; by then the manager
    // and the receivers are already settled.
    QDialog::done(result);
}

}  // namespace orva
