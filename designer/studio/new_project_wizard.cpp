/*
 * Builds the five wizard pages in the constructor and keeps their input widgets as members, so
 * that the later steps read the answers straight from the widgets. Pages get their ids from the
 * order of the addPage calls, 0 to 4, and both validateCurrentPage and the currentIdChanged
 * handler depend on those numbers. Going forward runs the checks of the page being left; reaching
 * page 4 proposes a file path and rebuilds the summary. After acceptance, values() gathers
 * everything into one JSON object. The background colour is the one answer held outside a widget,
 * in a string that the colour button displays.
 */
#include "designer/studio/new_project_wizard.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWizardPage>

#include "core/base/strings.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/icons.h"

namespace orva {

namespace {

// The literals here hold accents, "×" and "—" as UTF-8 bytes, so they are decoded as UTF-8
// explicitly.
QString u(const char* text) { return QString::fromUtf8(text); }

// The page is made without a parent; addPage hands it to the wizard, which then deletes it
// together with the widgets on it.
QWizardPage* make_page(const char* title, const char* subtitle) {
    auto* page = new QWizardPage;
    page->setTitle(u(title));
    page->setSubTitle(u(subtitle));
    return page;
}

// The code compares and exports the item data, not the visible text. "fullscreen" must stay
// spelled as in enter_last_page and values(), while the labels can change freely.
QComboBox* presentation_combo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->addItem(u("Modo ventana"), QStringLiteral("windowed"));
    combo->addItem(u("Pantalla completa"), QStringLiteral("fullscreen"));
    return combo;
}

QSpinBox* monitor_spin(QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(0, 15);
    spin->setValue(0);
    return spin;
}

}  // namespace

// The combo is filled in this order, so a combo index is also an index into this table. Width 0
// marks the entry whose size is typed by hand, and entry 0 is the one the constructor applies at
// the start.
const std::array<WizardResolution, 6> RESOLUTIONS = {{
    {"1280 × 720 — HD", 1280, 720},
    {"1366 × 768 — Industrial / notebook", 1366, 768},
    {"1600 × 900", 1600, 900},
    {"1920 × 1080 — Full HD", 1920, 1080},
    {"2560 × 1440 — QHD", 2560, 1440},
    {"Personalizada", 0, 0},
}};

// The value becomes the item data and later "communication_hint". An empty value means that no
// technology is chosen yet, which also leaves the device manager box unticked. Values are read as
// Latin-1, so keep them plain ASCII.
const std::array<WizardTechnology, 8> TECHNOLOGIES = {{
    {"Configurar después", ""},
    {"Kepware OPC UA", "KEPWARE_OPC_UA"},
    {"Kepware Native + OPC UA", "KEPWARE_NATIVE"},
    {"OPC UA genérico", "OPC_UA"},
    {"Modbus TCP", "MODBUS_TCP"},
    {"Modbus RTU", "MODBUS_RTU"},
    {"Siemens S7", "SIEMENS_S7"},
    {"Allen-Bradley EtherNet/IP", "ALLEN_BRADLEY"},
}};

// Each page is complete before its addPage call, and signals are connected only once the widgets
// their handlers touch exist. Moving or inserting a page shifts the ids that the checks and the
// summary use.
NewProjectWizard::NewProjectWizard(QWidget* parent) : QWizard(parent) {
    setWindowTitle(u("Nuevo proyecto — Asistente ORVA HMI"));
    setWindowIcon(icon("new"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setOption(QWizard::HaveHelpButton, false);
    resize(860, 690);

    // 1. Identity.
    QWizardPage* identity = make_page("1. Identificación del proyecto",
                                      "Define cómo se llamará este HMI y quién lo está desarrollando.");
    auto* form1 = new QFormLayout(identity);
    name_edit = new QLineEdit(u("Nuevo Proyecto HMI"), identity);
    name_edit->setToolTip(u("Nombre visible en Studio, Runtime y publicación."));
    code_edit = new QLineEdit(identity);
    code_edit->setPlaceholderText(u("Ej.: PONTON_TORVI_01"));
    company_edit = new QLineEdit(identity);
    company_edit->setPlaceholderText(u("Cliente / planta / empresa"));
    author_edit = new QLineEdit(identity);
    author_edit->setPlaceholderText(u("Ingeniero / integrador"));
    description_edit = new QPlainTextEdit(identity);
    description_edit->setMaximumHeight(100);
    description_edit->setPlaceholderText(u("Descripción breve del proceso o instalación."));
    form1->addRow(u("Nombre *"), name_edit);
    form1->addRow(u("Código"), code_edit);
    form1->addRow(u("Cliente / empresa"), company_edit);
    form1->addRow(u("Autor"), author_edit);
    form1->addRow(u("Descripción"), description_edit);
    addPage(identity);

    // 2. First screen and display size.
    QWizardPage* screen = make_page("2. Pantalla principal", "Configura el tamaño inicial del HMI y su fondo.");
    auto* form2 = new QFormLayout(screen);
    screen_edit = new QLineEdit(u("Principal"), screen);
    screen_edit->setToolTip(u("Nombre de la primera pantalla del proyecto."));
    resolution_combo = new QComboBox(screen);
    for (const WizardResolution& preset : RESOLUTIONS) resolution_combo->addItem(u(preset.label));
    width_spin = new QSpinBox(screen);
    width_spin->setRange(320, 7680);
    width_spin->setSuffix(u(" px"));
    width_spin->setValue(1280);
    height_spin = new QSpinBox(screen);
    height_spin->setRange(240, 4320);
    height_spin->setSuffix(u(" px"));
    height_spin->setValue(720);
    color_button = new QPushButton(screen);
    color_button->setToolTip(u("Color inicial del fondo. Luego puedes usar degradado o imagen."));
    // Push buttons in a dialog are auto-default unless told otherwise; without this, Enter in a
    // field of this page could open the colour chooser instead of moving on.
    color_button->setAutoDefault(false);
    form2->addRow(u("Pantalla inicial *"), screen_edit);
    form2->addRow(u("Resolución"), resolution_combo);
    form2->addRow(u("Ancho"), width_spin);
    form2->addRow(u("Alto"), height_spin);
    form2->addRow(u("Fondo"), color_button);
    addPage(screen);
    // Connected after the combo is filled and the spin boxes exist: adding the first item already
    // changes the current index, and a handler run at that point would use null spin boxes.
    connect(resolution_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { apply_resolution(index); });
    connect(color_button, &QPushButton::clicked, this, [this] { choose_color(); });
    // Index 0 was selected before the connection existed, so its preset is applied by hand: 1280 ×
    // 720, with both spin boxes locked.
    apply_resolution(0);
    paint_color_button();

    // 3. Runtime and simulation.
    QWizardPage* runtime = make_page("3. Runtime y simulación",
                                     "Define cómo se presentará el HMI en destino y durante las pruebas.");
    auto* layout3 = new QVBoxLayout(runtime);
    auto* target = new QGroupBox(u("Runtime del PC de destino"), runtime);
    auto* target_form = new QFormLayout(target);
    runtime_mode_combo = presentation_combo(target);
    runtime_monitor_spin = monitor_spin(target);
    kiosk_check = new QCheckBox(u("Modo Kiosk"), target);
    kiosk_check->setToolTip(u("Bloquea el cierre normal y oculta controles del sistema."));
    auto_online_check = new QCheckBox(u("Iniciar comunicaciones automáticamente"), target);
    auto_online_check->setChecked(true);
    target_form->addRow(u("Presentación"), runtime_mode_combo);
    target_form->addRow(u("Monitor"), runtime_monitor_spin);
    target_form->addRow(kiosk_check);
    target_form->addRow(auto_online_check);
    auto* simulation = new QGroupBox(u("Ventana de simulación"), runtime);
    auto* simulation_form = new QFormLayout(simulation);
    simulation_mode_combo = presentation_combo(simulation);
    simulation_monitor_spin = monitor_spin(simulation);
    simulation_tags_check = new QCheckBox(u("Mostrar panel de TAGs en Simular Offline"), simulation);
    simulation_tags_check->setChecked(true);
    simulation_form->addRow(u("Presentación"), simulation_mode_combo);
    simulation_form->addRow(u("Monitor"), simulation_monitor_spin);
    simulation_form->addRow(simulation_tags_check);
    layout3->addWidget(target);
    layout3->addWidget(simulation);
    layout3->addStretch(1);
    addPage(runtime);

    // 4. Communication.
    QWizardPage* comm = make_page("4. Comunicación industrial",
                                  "Puedes dejarla para después o abrir Drivers al terminar.");
    auto* form4 = new QFormLayout(comm);
    technology_combo = new QComboBox(comm);
    for (const WizardTechnology& technology : TECHNOLOGIES)
        technology_combo->addItem(u(technology.label), QString::fromLatin1(technology.value));
    open_devices_check = new QCheckBox(u("Abrir Dispositivos / Drivers al finalizar"), comm);
    open_tags_check = new QCheckBox(u("Mostrar también el Gestor de TAGs"), comm);
    open_tags_check->setChecked(true);
    auto* note = new QLabel(u("El asistente no inventará direcciones de PLC. La conexión real se configura con los "
                              "datos del equipo."),
                            comm);
    note->setWordWrap(true);
    note->setStyleSheet(u("color:#66758a;"));
    form4->addRow(u("Tecnología prevista"), technology_combo);
    form4->addRow(open_devices_check);
    form4->addRow(open_tags_check);
    form4->addRow(note);
    addPage(comm);
    // The box follows the technology on every change: choosing Modbus TCP ticks it, going back to
    // "Configurar después" clears it, and a tick set by hand is overwritten. The box starts
    // unticked, which matches the empty value of entry 0.
    connect(technology_combo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
        open_devices_check->setChecked(!technology_combo->currentData().toString().isEmpty());
    });

    // 5. File.
    QWizardPage* save = make_page("5. Guardar proyecto", "El archivo .ruzi será la fuente de ingeniería.");
    auto* layout5 = new QVBoxLayout(save);
    auto* file_row = new QHBoxLayout;
    auto* file_label = new QLabel(u("Archivo .ruzi *"), save);
    file_edit = new QLineEdit(save);
    file_edit->setPlaceholderText(u("Selecciona dónde guardar el .ruzi"));
    file_edit->setToolTip(u("El .ruzi queda en ingeniería; para destino publicarás .orvarun."));
    browse_button = new QPushButton(icon("open"), u("Examinar…"), save);
    browse_button->setAutoDefault(false);
    file_row->addWidget(file_label);
    file_row->addWidget(file_edit, 1);
    file_row->addWidget(browse_button);
    layout5->addLayout(file_row);
    summary_label = new QLabel(save);
    summary_label->setWordWrap(true);
    // The summary is built with HTML tags, so the format is fixed rather than detected; typed text
    // has to be escaped before it goes in.
    summary_label->setTextFormat(Qt::RichText);
    summary_label->setStyleSheet(
        u("background:#ffffff;border:1px solid #d7e0e8;border-radius:6px;padding:12px;color:#2c4055;"));
    layout5->addWidget(summary_label);
    auto* after = new QLabel(u("<b>Después:</b> diseña, compila con F7 y usa <b>Publicar</b> para crear el .orvarun."),
                             save);
    after->setWordWrap(true);
    layout5->addWidget(after);
    layout5->addStretch(1);
    addPage(save);
    connect(browse_button, &QPushButton::clicked, this, [this] { browse_file(); });
    // The signal comes on each arrival at a page, so going back, editing and returning refreshes
    // the summary. Id 4 is the fifth page.
    connect(this, &QWizard::currentIdChanged, this, [this](int id) {
        if (id == 4) enter_last_page();
    });
}

// A preset overwrites both sizes and locks them. The custom entry only unlocks them, so going from
// 1920 × 1080 to "Personalizada" starts the editing at 1920 × 1080.
void NewProjectWizard::apply_resolution(int index) {
    // A combo box reports -1 when nothing is selected; such an index must not reach the table.
    if (index < 0 || index >= int(RESOLUTIONS.size())) return;
    const WizardResolution& preset = RESOLUTIONS[std::size_t(index)];
    const bool custom = preset.width == 0;
    if (!custom) {
        width_spin->setValue(preset.width);
        height_spin->setValue(preset.height);
    }
    width_spin->setEnabled(custom);
    height_spin->setEnabled(custom);
}

void NewProjectWizard::paint_color_button() {
    const QColor colour(background);
    // Picks a readable text colour from the HSL lightness (0 to 255), the mean of the largest and
    // smallest channel. The default #10151a has channels 16, 21 and 26, giving 21, which is below
    // 140, so the text is white.
    const QString text = colour.lightness() < 140 ? QStringLiteral("white") : QStringLiteral("#111111");
    color_button->setText(background.toUpper());
    color_button->setStyleSheet(
        QStringLiteral("background:%1;color:%2;min-height:30px;font-weight:700;").arg(background, text));
}

void NewProjectWizard::choose_color() {
    const QColor chosen = ui_prompts().color(this, QColor(background), u("Color inicial del HMI"));
    // An invalid colour means no choice was made; the background and the button stay as they were.
    if (!chosen.isValid()) return;
    // Stored as lower-case #rrggbb without alpha, the same form as the default; only the button
    // shows it in upper case.
    background = chosen.name(QColor::HexRgb).toLower();
    paint_color_button();
}

// Keeps letters and digits of any script, hyphens, underscores and spaces, and turns each other
// character into an underscore. "Pozo: 3/4" becomes "Pozo_ 3_4". Dots are replaced too, so "Planta
// v1.2" gives "Planta v1_2" and the name brings no extension or folder of its own. Only a blank
// name gets the fallback; "///" becomes "___".
QString NewProjectWizard::proposed_file_name(const QString& project_name) {
    QString name = project_name.trimmed();
    if (name.isEmpty()) name = u("Proyecto HMI");
    for (QChar& ch : name)
        if (!(ch.isLetterOrNumber() || ch == '-' || ch == '_' || ch == ' ')) ch = '_';
    return name.trimmed();
}

void NewProjectWizard::browse_file() {
    const QString proposed = proposed_file_name(name_edit->text()) + QStringLiteral(".ruzi");
    QString path = ui_prompts().save_file(this, u("Guardar nuevo proyecto"), proposed, u("ORVA HMI Project (*.ruzi)"));
    // An empty path leaves the field untouched, including a path entered earlier.
    if (path.isEmpty()) return;
    // The ending is compared without case: "Planta.RUZI" stays as it is, while "Planta" becomes
    // "Planta.ruzi".
    if (!path.endsWith(QStringLiteral(".ruzi"), Qt::CaseInsensitive)) path += QStringLiteral(".ruzi");
    file_edit->setText(path);
}

void NewProjectWizard::enter_last_page() {
    // Only a blank field is filled. A path already there, even one proposed on an earlier visit,
    // survives a later change of the project name. With the default name the proposal is
    // "Documents/Nuevo Proyecto HMI.ruzi" below the home folder.
    if (file_edit->text().trimmed().isEmpty())
        file_edit->setText(QDir(QDir::homePath()).filePath(QStringLiteral("Documents/") +
                                                           proposed_file_name(name_edit->text()) +
                                                           QStringLiteral(".ruzi")));
    const auto shown = [](const QComboBox* combo) {
        return combo->currentData().toString() == QStringLiteral("fullscreen") ? u("Pantalla completa") : u("Ventana");
    };
    // The project and screen names are typed by the user and are escaped, so that a "<" in them
    // shows as text in the rich-text label. The technology label comes from the fixed table and
    // needs no escaping.
    summary_label->setText(u("<b>Resumen</b><br>Proyecto: %1<br>Pantalla: %2 — %3 × %4<br>Runtime: %5<br>"
                             "Simulación: %6<br>Comunicación: %7")
                               .arg(name_edit->text().trimmed().toHtmlEscaped(),
                                    screen_edit->text().trimmed().toHtmlEscaped())
                               .arg(width_spin->value())
                               .arg(height_spin->value())
                               .arg(shown(runtime_mode_combo), shown(simulation_mode_combo),
                                    technology_combo->currentText()));
}

// QWizard calls this for both Next and Finish, and false keeps the current page open. Names and
// path are trimmed first, so spaces alone count as empty. Pages 2 and 3 hold only combos, spin
// boxes and check boxes, so they have nothing to check here.
bool NewProjectWizard::validateCurrentPage() {
    const QString title = u("Nuevo proyecto");
    switch (currentId()) {
        case 0:
            if (name_edit->text().trimmed().isEmpty()) {
                ui_prompts().warning(this, title, u("Escribe un nombre para el proyecto."));
                return false;
            }
            break;
        case 1:
            if (screen_edit->text().trimmed().isEmpty()) {
                ui_prompts().warning(this, title, u("Escribe un nombre para la pantalla."));
                return false;
            }
            break;
        // The field was filled on entering this page, so it is blank here only if the user has
        // emptied it since.
        case 4:
            if (file_edit->text().trimmed().isEmpty()) {
                ui_prompts().warning(this, title, u("Selecciona dónde guardar el .ruzi."));
                return false;
            }
            break;
        default:
            break;
    }
    // Reached only when the checks above pass; the base class then asks the page's own
    // validatePage().
    return QWizard::validateCurrentPage();
}

// Reads the live widgets and changes nothing, so it depends neither on the page shown nor on the
// checks having run.
Json NewProjectWizard::values() const {
    const QString screen = screen_edit->text().trimmed();
    Json out = Json::object();
    out["name"] = u8(name_edit->text().trimmed());
    out["project_code"] = u8(code_edit->text().trimmed());
    out["company"] = u8(company_edit->text().trimmed());
    out["author"] = u8(author_edit->text().trimmed());
    out["description"] = u8(description_edit->toPlainText().trimmed());
    // Page 1 refuses a blank screen name, but a caller that skips the checks still gets a usable
    // one.
    out["screen_name"] = u8(screen.isEmpty() ? u("Principal") : screen);
    out["screen_width"] = width_spin->value();
    out["screen_height"] = height_spin->value();
    out["background"] = u8(background);
    // The runtime presentation goes out as a boolean, whereas the simulation one below goes out as
    // the string "windowed" or "fullscreen".
    out["runtime_fullscreen"] = runtime_mode_combo->currentData().toString() == QStringLiteral("fullscreen");
    out["runtime_kiosk"] = kiosk_check->isChecked();
    out["runtime_monitor"] = runtime_monitor_spin->value();
    out["auto_start_online"] = auto_online_check->isChecked();
    out["simulation_mode"] = u8(simulation_mode_combo->currentData().toString());
    out["simulation_monitor"] = simulation_monitor_spin->value();
    out["simulation_show_tag_panel"] = simulation_tags_check->isChecked();
    out["communication_hint"] = u8(technology_combo->currentData().toString());
    out["open_device_manager"] = open_devices_check->isChecked();
    out["open_tag_manager"] = open_tags_check->isChecked();
    out["save_path"] = u8(file_edit->text().trimmed());
    return out;
}

}  // namespace orva
