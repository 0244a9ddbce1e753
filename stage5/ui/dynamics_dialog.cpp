/*
 * Edits the "dynamics" record in a graphics object's bindings through ten tabs, one for each
 * section of the record. The constructor normalises the stored record into cfg, builds the widgets
 * and then lets load() fill them. Plain fields are registered as "section.key" and copied by
 * generic loops; condition editors, image selectors and state rows are copied by hand, so a change
 * to them must be made in both load() and build_config(). OK reads the widgets back into a fresh
 * record and validates it, and the object is written just when no error is found. While the dialog
 * is open, tag changes refresh a line with the current value of the active tab's tag.
 */
#include "stage5/ui/dynamics_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStringListModel>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <cstdint>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_graphics_object.h"
#include "designer/icons.h"
#include "stage5/model/dynamics_model.h"
#include "stage5/ui/dynamics_widgets.h"

namespace orva {
namespace {

std::string row_text(const Json& row, const char* key) { return u8(field_cell_text(row, key)); }

struct TabSpec {
    const char* section;
    const char* title;
    const char* icon;
};
// The position in this table is both the tab index and the case number in build_tab, so moving an
// entry means moving its case too. The section text must equal the section's key in the dynamics
// record, because load() and build_config() address the record with it.
constexpr std::array<TabSpec, 10> TABS{{
    {"move", "Mover", "dynamic_move"},
    {"size", "Tamaño", "dynamic_size"},
    {"fill", "Relleno", "dynamic_fill"},
    {"level", "Nivel", "dynamic_fill"},
    {"outline", "Perfilar", "dynamic_outline"},
    {"visibility", "Visibilidad", "dynamic_visibility"},
    {"blink", "Parpadear", "dynamic_blink"},
    {"general", "General", "dynamic_general"},
    {"image_state", "Imagen 2 estados", "gallery"},
    {"image_multistate", "Imagen multiestado", "gallery"},
}};
// build_tab indexes this by state row, so it needs an entry for each element of state_rows. They
// are starting names; load() replaces one when the stored state has its own label.
constexpr std::array<const char*, 4> STATE_LABELS{{"OFF", "ON", "WARNING", "FAULT"}};


// Decides whether the object has no dynamics yet: no pointer, null, {}, [] and "" count as empty,
// while a number or a boolean does not.
bool empty_binding(const Json* value) {
    if (!value || value->is_null()) return true;
    if (value->is_object() || value->is_array() || value->is_string()) return value->empty();
    return false;
}

// The spin box rounds to its decimals, so a stored 12.348 is shown at the default two decimals and
// saved as 12.35. A field that needs finer values must ask for them, as the state values do with
// three.
QDoubleSpinBox* decimal(double lo = -999999, double hi = 999999, int decimals = 2, const QString& suffix = {}) {
    QDoubleSpinBox* spin = real_spin(lo, hi, decimals, 0, suffix);
    spin->setSingleStep(1);
    return spin;
}

// The record holds the keys "object" and "content", so the visible labels can change without
// touching saved projects.
KeyedCombo* target_combo() {
    auto* combo = new KeyedCombo;
    combo->add_keyed(QStringLiteral("Objeto completo"), QStringLiteral("object"));
    combo->add_keyed(QStringLiteral("Sólo contenido / texto"), QStringLiteral("content"));
    return combo;
}

// Whole numbers are shown without a fraction: 2.0 appears as 2, while 2.5 stays 2.5. The 1e15
// limit keeps the cast well inside the 64-bit range, where a double still holds whole numbers
// exactly.
QString state_help(double value, const QString& label) {
    const Json shown = value == std::floor(value) && std::fabs(value) < 1e15 ? Json(static_cast<std::int64_t>(value))
                                                                             : Json(value);
    return QStringLiteral("Imagen mostrada cuando el TAG vale %1 (%2).").arg(cell_text(shown), label);
}

}  // namespace

// Ignores case and gives -1 for an unknown name; the constructor then opens the general tab.
int DynamicsDialog::tab_index(const QString& section) {
    const std::string wanted = u8(section.toLower());
    for (std::size_t i = 0; i < TABS.size(); ++i)
        if (wanted == TABS[i].section) return static_cast<int>(i);
    return -1;
}

DynamicsDialog::DynamicsDialog(HmiGraphicsObject* hmi_object, TagStore* tag_store, const QString& initial_tab,
                               QWidget* parent)
    : QDialog(parent), item(hmi_object), tags(tag_store) {
    setWindowTitle(QStringLiteral("Dinámicos del objeto"));
    setWindowIcon(icon("dynamic_general"));
    resize(760, 690);

    const HmiObject& data = item->data;
    const Json& bindings = data.bindings();
    const Json* stored = nullptr;
    if (bindings.is_object()) {
        const auto it = bindings.find("dynamics");
        if (it != bindings.end()) stored = &*it;
    }
    cfg = normalize_dynamics(stored ? *stored : Json());
    // An object without dynamics starts from its own geometry and colours. At x = 40 with width
    // 200 the fields open with x from 40 to 140 and width from 200 to 300, while y and height keep
    // one value at both ends. Saving writes a full record, so later openings find it non-empty and
    // these presets no longer replace anything.
    if (empty_binding(stored)) {
        const double x = data.x(), y = data.y(), w = data.width(), h = data.height();
        cfg["move"]["x_from"] = x;
        cfg["move"]["x_to"] = x + 100;
        cfg["move"]["y_from"] = y;
        cfg["move"]["y_to"] = y;
        cfg["size"]["width_from"] = w;
        cfg["size"]["width_to"] = 1.5 * w;
        cfg["size"]["height_from"] = h;
        cfg["size"]["height_to"] = h;
        cfg["fill"]["color_from"] = data.off_color();
        cfg["fill"]["color_to"] = data.color();
        cfg["level"]["color"] = data.color();
    }

    // Must exist before the tabs are built, because the tag combos and condition editors share
    // this one model.
    names_ = make_tag_name_model(tags, this);
    auto* layout = new QVBoxLayout(this);
    // The label text carries markup, so the name and kind are escaped; a name such as "<b>" would
    // otherwise be taken as formatting.
    auto* heading = new QLabel(QStringLiteral("<b>%1</b> · %2")
                                   .arg(qs(data.name()).toHtmlEscaped(), qs(data.kind()).toUpper().toHtmlEscaped()),
                               this);
    QFont font = heading->font();
    font.setPointSize(11);
    heading->setFont(font);
    layout->addWidget(heading);
    layout->addWidget(note(QStringLiteral("Estas propiedades se calculan en Simulator/Runtime usando TAGs. La posición, "
                                          "tamaño y apariencia base del diseño no se destruyen."),
                           this));
    tabs = new QTabWidget(this);
    // All tabs are built up front, not when first shown: load() and build_config() use the image
    // selectors and state rows without a null check.
    for (int i = 0; i < static_cast<int>(TABS.size()); ++i)
        tabs->addTab(build_tab(i), icon(TABS[static_cast<std::size_t>(i)].icon), QString::fromUtf8(TABS[static_cast<std::size_t>(i)].title));
    layout->addWidget(tabs, 1);
    current_value = new QLabel(QStringLiteral("Valor actual: —"), this);
    current_value->setStyleSheet(QStringLiteral("color: #1677c8;"));
    layout->addWidget(current_value);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this,
            [this] { guarded(this, QStringLiteral("Dinámicos"), [this] { save_and_accept(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    const int wanted = tab_index(initial_tab);
    tabs->setCurrentIndex(wanted >= 0 ? wanted : tab_index(QStringLiteral("general")));
    load();
    // The tag store may be null; then nothing is subscribed and the value line shows a dash. The
    // slot asks for the active tag at each change, so it follows the tab and the combo text as
    // they are at that moment.
    if (tags)
        tag_connection_ = connect(tags, &TagStore::changed, this, [this](const QString& name, const Json&) {
            if (name == active_tag()) refresh_current_value();
        });
    refresh_current_value();
}

DynamicsDialog::~DynamicsDialog() { stop_listening(); }

// Runs from done() and again from the destructor. Resetting the handle turns the second call into
// a no-op.
void DynamicsDialog::stop_listening() {
    if (tag_connection_) disconnect(tag_connection_);
    tag_connection_ = {};
}

void DynamicsDialog::done(int result) {
    // accept() and reject() never reach closeEvent: the subscription ends here.
    stop_listening();
    QDialog::done(result);
}

// The name is the widget's link to the record: "move.x_from" is split at its first dot into
// cfg["move"]["x_from"]. A section name must therefore hold no dot, and registering a name twice
// leaves the earlier widget unread. The widget is handed back so the call can be nested in a form
// row.
QWidget* DynamicsDialog::add_field(const std::string& section, const std::string& key, QWidget* widget) {
    const std::string name = section + "." + key;
    fields_[name] = widget;
    set_test_id(widget, qs(name));
    return widget;
}

QCheckBox* DynamicsDialog::add_enabled(const std::string& section, const QString& text) {
    auto* box = new QCheckBox(text);
    add_field(section, "enabled", box);
    return box;
}

// Adds the tag and the input range that the numeric sections have in common. The maximum of 100
// set here remains just when the loaded record lacks source_max. The cast is sound because
// add_field returns the same pointer it was given.
void DynamicsDialog::add_ratio_group(QFormLayout* form, const std::string& section) {
    add_row(form, QStringLiteral("TAG dinámico"), add_field(section, "tag", new TagCombo(names_)));
    add_row(form, QStringLiteral("Entrada mínima"), add_field(section, "source_min", decimal()));
    auto* max = static_cast<QDoubleSpinBox*>(add_field(section, "source_max", decimal()));
    max->setValue(100);
    add_row(form, QStringLiteral("Entrada máxima"), max);
}

// Rows go into a shared form that is attached at the end of the method. The general tab attaches
// it itself, to get the note below the fields, and returns early so that it is not attached twice;
// the two image tabs return early because they lay out groups of their own.
QWidget* DynamicsDialog::build_tab(int index) {
    const std::string s = TABS[static_cast<std::size_t>(index)].section;
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    auto row = [&](const char* label, const char* key, QWidget* w) { add_row(form, QString::fromUtf8(label), add_field(s, key, w)); };
    // The editor goes into conditions_ and not into fields_, since it holds tag, operator and
    // value together. The form comes back too, so a tab can add its own rows beneath the editor.
    auto condition_group = [&](const char* title) {
        auto* group = new QGroupBox(QString::fromUtf8(title));
        auto* group_form = new QFormLayout(group);
        auto* editor = new ConditionEditor(names_, group);
        conditions_[s] = editor;
        set_test_id(editor, qs(s + ".condition"));
        group_form->addRow(editor);
        return std::make_pair(group, group_form);
    };
    switch (index) {
    case 0:
        outer->addWidget(add_enabled(s, QStringLiteral("Activar movimiento dinámico")));
        add_ratio_group(form, s);
        row("X desde", "x_from", decimal());
        row("X hasta", "x_to", decimal());
        row("Y desde", "y_from", decimal());
        row("Y hasta", "y_to", decimal());
        break;
    case 1:
        outer->addWidget(add_enabled(s, QStringLiteral("Activar tamaño dinámico")));
        add_ratio_group(form, s);
        // Sizes start at 1, so neither zero nor a negative size can be entered; a stored 0 is
        // raised to 1 when loaded.
        row("Ancho desde", "width_from", decimal(1, 99999));
        row("Ancho hasta", "width_to", decimal(1, 99999));
        row("Alto desde", "height_from", decimal(1, 99999));
        row("Alto hasta", "height_to", decimal(1, 99999));
        break;
    case 2: {
        outer->addWidget(add_enabled(s, QStringLiteral("Activar relleno dinámico")));
        add_ratio_group(form, s);
        row("Color mínimo", "color_from", new ColorButton);
        row("Color máximo", "color_to", new ColorButton);
        auto* interpolate = new QCheckBox(QStringLiteral("Interpolar color entre mínimo y máximo"));
        interpolate->setChecked(true);
        form->addRow(add_field(s, "interpolate", interpolate));
        break;
    }
    case 3: {
        outer->addWidget(add_enabled(s, QStringLiteral("Activar nivel dinámico")));
        outer->addWidget(note(QStringLiteral(
            "Llena geométricamente el objeto según un TAG: 0 % = vacío, 100 % = lleno. Ideal para estanques, barras, "
            "rectángulos y elipses. No cambia el tamaño real del objeto.")));
        add_ratio_group(form, s);
        auto* direction = new KeyedCombo;
        direction->add_keyed(QStringLiteral("Abajo → arriba"), QStringLiteral("bottom_to_top"));
        direction->add_keyed(QStringLiteral("Arriba → abajo"), QStringLiteral("top_to_bottom"));
        direction->add_keyed(QStringLiteral("Izquierda → derecha"), QStringLiteral("left_to_right"));
        direction->add_keyed(QStringLiteral("Derecha → izquierda"), QStringLiteral("right_to_left"));
        row("Dirección", "direction", direction);
        row("Color del nivel", "color", new ColorButton);
        break;
    }
    case 4:
        outer->addWidget(add_enabled(s, QStringLiteral("Activar perfil dinámico")));
        add_ratio_group(form, s);
        row("Color mínimo", "color_from", new ColorButton);
        row("Color máximo", "color_to", new ColorButton);
        row("Grosor mínimo", "width_from", decimal(0, 20, 1));
        row("Grosor máximo", "width_to", decimal(0, 20, 1));
        break;
    case 5: {
        outer->addWidget(add_enabled(s, QStringLiteral("Activar visibilidad dinámica")));
        auto [group, group_form] = condition_group("Condición de visibilidad");
        add_row(group_form, QStringLiteral("Qué ocultar"), add_field(s, "target", target_combo()));
        group_form->addRow(add_field(s, "invert", new QCheckBox(QStringLiteral("Invertir resultado"))));
        outer->addWidget(group);
        outer->addWidget(note(QStringLiteral("Ejemplo: TAG Motor_Run == 1 → mostrar texto 'MOTOR EN MARCHA'. Con el TAG "
                                             "en 0 el texto desaparece.")));
        break;
    }
    case 6: {
        outer->addWidget(add_enabled(s, QStringLiteral("Activar parpadeo dinámico")));
        auto [group, group_form] = condition_group("Condición de parpadeo");
        add_row(group_form, QStringLiteral("Qué parpadea"), add_field(s, "target", target_combo()));
        // With the presets, a period of 800 ms and 50 % visible time mean 400 ms shown in each
        // period. The percentage stops at 1 and 99, so neither phase can be set to nothing.
        add_row(group_form, QStringLiteral("Periodo"),
                add_field(s, "period_ms", int_spin(100, 60000, 800, QStringLiteral(" ms"))));
        add_row(group_form, QStringLiteral("Tiempo visible"),
                add_field(s, "duty_percent", int_spin(1, 99, 50, QStringLiteral(" %"))));
        // Unchecking this makes the blinking independent of a tag, and validate() then accepts the
        // section without one.
        auto* only = new QCheckBox(QStringLiteral("Parpadear sólo cuando la condición se cumple"));
        only->setChecked(true);
        group_form->addRow(add_field(s, "only_when_condition", only));
        outer->addWidget(group);
        break;
    }
    case 7: {
        outer->addWidget(add_enabled(s, QStringLiteral("Activar dinámica general")));
        add_ratio_group(form, s);
        row("Rotación desde", "rotation_from", decimal(-3600, 3600));
        row("Rotación hasta", "rotation_to", decimal(-3600, 3600));
        row("Opacidad desde", "opacity_from", decimal(0, 100, 1, QStringLiteral(" %")));
        row("Opacidad hasta", "opacity_to", decimal(0, 100, 1, QStringLiteral(" %")));
        auto* text = new QLineEdit;
        text->setPlaceholderText(QStringLiteral("Ej.: Nivel {value:.1f} %"));
        row("Texto dinámico", "text_format", text);
        outer->addLayout(form);
        outer->addWidget(note(QStringLiteral("Texto dinámico es opcional. Usa {value} o formatos como {value:.1f}. Si "
                                             "queda vacío, conserva el texto del objeto.")));
        outer->addStretch(1);
        return page;
    }
    case 8: {
        outer->addWidget(add_enabled(s, QStringLiteral("Activar imagen dinámica de 2 estados")));
        outer->addWidget(note(QStringLiteral(
            "La imagen de 2 estados sirve para lámparas, motores, válvulas o cualquier símbolo formado por dos "
            "imágenes (apagado/encendido, cerrado/abierto, normal/alarma). Recomendada para objetos tipo Imagen.")));
        auto [group, group_form] = condition_group("Condición para cambiar de imagen");
        (void)group_form;
        outer->addWidget(group);
        auto* off = new QGroupBox(QStringLiteral("Estado 0 / falso / reposo"));
        auto* off_layout = new QVBoxLayout(off);
        // Just the resting state gets the option to use the object's current image, through the
        // second argument; the active state must name an image of its own.
        false_image = new ImageStateSelector(
            QStringLiteral("Si activas 'usar la imagen actual', la imagen base del objeto será el estado de reposo."),
            true, off);
        set_test_id(false_image, QStringLiteral("image_state.false"));
        off_layout->addWidget(false_image);
        outer->addWidget(off);
        auto* on = new QGroupBox(QStringLiteral("Estado 1 / verdadero / activo"));
        auto* on_layout = new QVBoxLayout(on);
        true_image =
            new ImageStateSelector(QStringLiteral("Selecciona la imagen que se mostrará cuando la condición se cumpla."),
                                   false, on);
        set_test_id(true_image, QStringLiteral("image_state.true"));
        on_layout->addWidget(true_image);
        outer->addWidget(on);
        outer->addStretch(1);
        return page;
    }
    case 9: {
        outer->addWidget(add_enabled(s, QStringLiteral("Activar imagen dinámica multiestado")));
        outer->addWidget(note(QStringLiteral("Asigna una imagen distinta a valores discretos del TAG. Ideal para OFF / "
                                             "ON / WARNING / FAULT, modos de operación y equipos discretos.")));
        auto* tag_group = new QGroupBox(QStringLiteral("TAG de estado"));
        auto* tag_form = new QFormLayout(tag_group);
        add_row(tag_form, QStringLiteral("TAG"), add_field(s, "tag", new TagCombo(names_)));
        outer->addWidget(tag_group);
        // The values are preset to 0, 1, 2 and 3 in row order. These widgets stay out of fields_
        // because the record keeps them as an array of states, which the "section.key" scheme
        // cannot address.
        for (std::size_t i = 0; i < state_rows.size(); ++i) {
            StateRow& r = state_rows[i];
            r.label = QString::fromLatin1(STATE_LABELS[i]);
            r.group = new QGroupBox(QStringLiteral("Estado %1").arg(r.label));
            auto* state_form = new QFormLayout(r.group);
            r.value = decimal(-999999, 999999, 3);
            r.value->setValue(static_cast<double>(i));
            set_test_id(r.value, QStringLiteral("image_multistate.states.%1.value").arg(i));
            add_row(state_form, QStringLiteral("Valor"), r.value);
            r.image = new ImageStateSelector(state_help(static_cast<double>(i), r.label), false, r.group);
            set_test_id(r.image, QStringLiteral("image_multistate.states.%1.image").arg(i));
            state_form->addRow(r.image);
            outer->addWidget(r.group);
        }
        outer->addStretch(1);
        return page;
    }
    default:
        break;
    }
    outer->addLayout(form);
    outer->addStretch(1);
    return page;
}

void DynamicsDialog::load() {
    // Fills the registered widgets by type. A key that the section lacks leaves the preset from
    // build_tab in place.
    for (const auto& [name, widget] : fields_) {
        const std::size_t dot = name.find('.');
        const Json& section = cfg[name.substr(0, dot)];
        const std::string key = name.substr(dot + 1);
        if (!section.contains(key)) continue;
        const Json& value = section[key];
        // KeyedCombo is tested ahead of QComboBox so that it is set by its key and not by its
        // label. Integers are clamped before the cast, since converting a double outside the int
        // range is undefined: a stored period of 250000 becomes 60000. A number that cannot be
        // read keeps the widget's present value.
        if (auto* colour = qobject_cast<ColorButton*>(widget))
            colour->set_color(qs(to_text(value)));
        else if (auto* box = qobject_cast<QCheckBox*>(widget))
            box->setChecked(truthy(value));
        else if (auto* real = qobject_cast<QDoubleSpinBox*>(widget))
            real->setValue(safe_float(value, real->value()));
        else if (auto* whole = qobject_cast<QSpinBox*>(widget))
            whole->setValue(static_cast<int>(clamp_real(safe_float(value, whole->value()), whole->minimum(), whole->maximum())));
        else if (auto* keyed = qobject_cast<KeyedCombo*>(widget))
            keyed->select_key(qs(to_text(value)), 0);
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            combo->setCurrentText(qs(to_text(value)));
        else if (auto* line = qobject_cast<QLineEdit*>(widget))
            line->setText(qs(to_text(value)));
    }
    for (const auto& [section, editor] : conditions_) editor->load(cfg[section]);

    const Json& image_state = cfg["image_state"];
    // A record that does not mention the option is taken as using the object's current image.
    const Json use_current = image_state.value("use_current_as_false", Json(true));
    false_image->load(row_text(image_state, "false_image_b64"), row_text(image_state, "false_image_name"),
                      truthy(use_current));
    true_image->load(row_text(image_state, "true_image_b64"), row_text(image_state, "true_image_name"));

    const Json& states = cfg["image_multistate"]["states"];
    // The dialog has a fixed number of rows, but a record may hold more states. With four rows and
    // six states, the last two are kept here untouched and build_config() appends them again;
    // without this, opening and saving would drop them.
    extra_states_ = Json::array();
    for (std::size_t i = 0; i < state_rows.size(); ++i) {
        StateRow& r = state_rows[i];
        // States are matched to rows by position. A missing or malformed one resets the row to its
        // index as value and to no image.
        const bool present = states.is_array() && i < states.size() && states[i].is_object();
        const double preset = static_cast<double>(i);
        if (!present) {
            r.value->setValue(preset);
            r.image->load();
            continue;
        }
        const Json& state = states[i];
        r.value->setValue(state.contains("value") ? safe_float(state["value"], preset) : preset);
        // A record from a multistate gallery image names its states: the rows keep those names.
        const std::string label = trimmed(row_text(state, "label"));
        if (!label.empty()) r.label = qs(label);
        r.group->setTitle(QStringLiteral("Estado %1").arg(r.label));
        // Set after the value and the label, as the help text quotes both. Reading the value from
        // the spin box shows it rounded, the way it will be saved.
        r.image->set_help(state_help(r.value->value(), r.label));
        r.image->load(row_text(state, "image_b64"), row_text(state, "image_name"));
    }
    if (states.is_array())
        for (std::size_t i = state_rows.size(); i < states.size(); ++i) extra_states_.push_back(states[i]);
}

Json DynamicsDialog::build_config() const {
    // Starting from the defaults and not from cfg means that a key without a widget is saved with
    // its default, whatever was loaded. A new key in the record therefore needs a field here or a
    // line of its own below.
    Json out = default_dynamics();
    for (const auto& [name, widget] : fields_) {
        const std::size_t dot = name.find('.');
        Json& section = out[name.substr(0, dot)];
        const std::string key = name.substr(dot + 1);
        // The order of the type tests must match load(), or a widget would be filled from one form
        // and saved in another. Combo texts are trimmed because tag names can be typed in; the
        // line edit is not, so spaces in the dynamic text survive.
        if (auto* colour = qobject_cast<ColorButton*>(widget))
            section[key] = u8(colour->color());
        else if (auto* box = qobject_cast<QCheckBox*>(widget))
            section[key] = box->isChecked();
        else if (auto* real = qobject_cast<QDoubleSpinBox*>(widget))
            section[key] = real->value();
        else if (auto* whole = qobject_cast<QSpinBox*>(widget))
            section[key] = whole->value();
        else if (auto* keyed = qobject_cast<KeyedCombo*>(widget))
            section[key] = u8(keyed->current_key());
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            section[key] = u8(combo->currentText().trimmed());
        else if (auto* line = qobject_cast<QLineEdit*>(widget))
            section[key] = u8(line->text());
    }
    // An empty key means that no entry of the combo is selected. get_ref throws unless the value
    // is a string, which holds because the loop above wrote it from a KeyedCombo.
    if (out["level"]["direction"].get_ref<const std::string&>().empty()) out["level"]["direction"] = "bottom_to_top";
    for (const auto& [section, editor] : conditions_) {
        // The editor's answer must contain all three keys: it is a const Json, and operator[] on a
        // const object does not create a missing key but has undefined behaviour. The other keys
        // of the section, such as target and invert, came from fields_.
        const Json condition = editor->value_dict();
        for (const char* key : {"tag", "operator", "value"}) out[section][key] = condition[key];
    }
    Json& image_state = out["image_state"];
    const Json off = false_image->value_dict();
    const Json on = true_image->value_dict();
    image_state["use_current_as_false"] = off["use_current_as_false"];
    image_state["false_image_b64"] = off["image_b64"];
    image_state["false_image_name"] = off["image_name"];
    image_state["true_image_b64"] = on["image_b64"];
    image_state["true_image_name"] = on["image_name"];

    Json states = Json::array();
    // Each row is written even without an image, so positions stay fixed and a state reopens in
    // the row it was saved from.
    for (const StateRow& r : state_rows) {
        const Json image = r.image->value_dict();
        states.push_back(Json{{"value", r.value->value()},
                              {"label", u8(r.label)},
                              {"image_b64", image["image_b64"]},
                              {"image_name", image["image_name"]}});
    }
    // Appended after the rows, which gives the extra states the positions they had when loaded.
    for (const Json& state : extra_states_) states.push_back(state);
    out["image_multistate"]["states"] = std::move(states);
    // Normalising here means that validation and the object see the record in the same form as the
    // constructor produces on the next opening.
    return normalize_dynamics(out);
}

QStringList DynamicsDialog::validate(const Json& config) const {
    QStringList errors;
    // Gathers all errors rather than stopping at the first, so the user sees them in one message;
    // an empty list means the record may be saved. Disabled sections are passed over and can keep
    // incomplete entries.
    for (const char* name : DYNAMICS_SECTIONS) {
        const Json& section = config[name];
        if (!truthy(section.value("enabled", Json(false)))) continue;
        // A tag of blanks counts as none. A named tag must exist in the store, and without a store
        // each named tag is reported as missing.
        const std::string tag = trimmed(row_text(section, "tag"));
        const QString s = QString::fromLatin1(name);
        if (tag.empty()) {
            // Blinking without a condition needs no tag. With only_when_condition false and an
            // empty tag the section passes; with it true, the same section is an error.
            const bool always_blinks = s == QLatin1String("blink") &&
                                       !truthy(section.value("only_when_condition", Json(true)));
            if (!always_blinks) errors << QStringLiteral("%1: falta seleccionar TAG.").arg(s);
        } else if (!tags || !tags->contains(tag)) {
            errors << QStringLiteral("%1: el TAG '%2' no existe.").arg(s, qs(tag));
        }
    }
    const bool image_kind = item->data.kind() == "image";
    const Json& image_state = config["image_state"];
    // These checks come on top of the tag check in the loop above, so one section can add several
    // errors.
    if (truthy(image_state.value("enabled", Json(false)))) {
        if (!image_kind) errors << QStringLiteral("image_state: esta función está pensada para objetos tipo Imagen.");
        if (row_text(image_state, "true_image_b64").empty())
            errors << QStringLiteral("image_state: falta seleccionar la imagen del estado activo.");
        if (!truthy(image_state.value("use_current_as_false", Json(false))) &&
            row_text(image_state, "false_image_b64").empty())
            errors << QStringLiteral(
                "image_state: define la imagen del estado de reposo o activa 'usar imagen actual'.");
    }
    const Json& multi = config["image_multistate"];
    if (truthy(multi.value("enabled", Json(false)))) {
        if (!image_kind) errors << QStringLiteral("image_multistate: esta función requiere un objeto tipo Imagen.");
        // Counts over the whole array, including states beyond the visible rows: one image in a
        // row and one in an extra state satisfy the minimum of two.
        int with_image = 0;
        for (const Json& state : multi.value("states", Json::array()))
            if (!row_text(state, "image_b64").empty()) ++with_image;
        if (with_image < 2) errors << QStringLiteral("image_multistate: configura al menos dos imágenes de estado.");
    }
    return errors;
}

void DynamicsDialog::save_and_accept() {
    const Json config = build_config();
    const QStringList errors = validate(config);
    // Nothing has been written to the object up to here, so after a warning the dialog stays open
    // with the entries intact and Cancel still discards them.
    if (!errors.isEmpty()) {
        ui_prompts().warning(this, QStringLiteral("Dinámicos"), errors.join(QLatin1Char('\n')));
        return;
    }
    // Replaces just the "dynamics" entry and leaves other bindings alone. Bindings that are no
    // object are replaced by an empty one first, because writing a named key into an array or a
    // text would throw.
    Json& bindings = item->data.ref("bindings");
    if (!bindings.is_object()) bindings = Json::object();
    bindings["dynamics"] = config;
    // Takes no argument, so the new record has to be in the object's data before this call. The
    // change signal follows once the object is reconfigured, and accept() comes last.
    item->configure_dynamics();
    item->update();
    if (item->signals) Q_EMIT item->signals->changed(item);
    accept();
}

QString DynamicsDialog::active_tag() const {
    const int index = tabs->currentIndex();
    if (index < 0) return {};
    const std::string s = TABS[static_cast<std::size_t>(index)].section;
    // Condition tabs keep their tag inside the editor and have no "section.tag" field, so they are
    // looked up first. The other tabs find their combo in fields_; a section without either gives
    // an empty name.
    if (const auto it = conditions_.find(s); it != conditions_.end()) return it->second->tag->currentText().trimmed();
    if (auto* combo = qobject_cast<QComboBox*>(field(s + ".tag"))) return combo->currentText().trimmed();
    return {};
}

void DynamicsDialog::refresh_current_value() {
    const QString tag = active_tag();
    if (tag.isEmpty()) {
        current_value->setText(QStringLiteral("Valor actual: —"));
        return;
    }
    const std::string name = u8(tag);
    // Three results are possible: no tag selected shows a bare dash, a name that the store lacks
    // shows the name with a dash, and a known tag shows its value.
    const QString value = tags && tags->contains(name) ? cell_text(tags->get(name)) : QStringLiteral("—");
    current_value->setText(QStringLiteral("Valor actual de %1: %2").arg(tag, value));
}

// Gives nullptr for an unknown name. Callers can pass that straight to qobject_cast, which returns
// null for null, as active_tag and enabled_box do.
QWidget* DynamicsDialog::field(const std::string& section_key) const {
    const auto it = fields_.find(section_key);
    return it == fields_.end() ? nullptr : it->second;
}

QCheckBox* DynamicsDialog::enabled_box(const std::string& section) const {
    return qobject_cast<QCheckBox*>(field(section + ".enabled"));
}

ConditionEditor* DynamicsDialog::condition(const std::string& section) const {
    const auto it = conditions_.find(section);
    return it == conditions_.end() ? nullptr : it->second;
}

}  // namespace orva
