/*
 * Shows the properties of one graphics object in a tabbed form and writes edits straight back to
 * its record, with no accept step. The constructor builds the tabs, then connects the controls,
 * then fills the tag list. set_object() picks the object and refresh() copies its record into the
 * controls; a control's signal runs apply(), which copies the form back, updates the item on the
 * canvas and emits its changed signal. refresh() and apply() share the flag busy_, which each
 * checks on entry and holds while working, so that loading does not store and storing does not
 * reload.
 */
#include "designer/panels/properties_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/hmi_graphics_object.h"
#include "designer/panels/deferred_rebuild.h"
#include "designer/shapes.h"
#include "gallery/appearance_catalogue.h"
#include "stage5/model/security_model.h"

namespace orva {
namespace {

// Decides two things: refresh() enables the text tab for these kinds, and apply() stores font,
// alignment and wrapping only while that tab is enabled. Adding a kind here therefore also makes
// the next apply write those fields into its records.
constexpr const char* TEXT_KINDS[] = {"tank",       "text",          "valve",          "button",         "bit_switch",
                                      "text_input", "numeric_input", "word_indicator", "numeric_display"};
// Kinds whose outline is the user's vertices.
constexpr const char* POINT_KINDS[] = {"shape_free_polygon", "shape_triangle", "shape_line", "shape_polyline"};

// N is deduced from the table itself, so a table can gain entries without a count to keep in step.
// The comparison is exact and case-sensitive.
template <std::size_t N>
bool listed(const char* const (&list)[N], const std::string& kind) {
    for (const char* k : list)
        if (kind == k) return true;
    return false;
}

// Open shapes have no interior and consist of their stroke alone, so load_shape() disables fill
// for them and apply() stores their border as on whatever the check says.
bool open_shape(const std::string& kind) { return kind == "shape_line" || kind == "shape_polyline"; }
// Used on both sides: refresh() enables the touch input tab with it and apply() stores the input_
// fields with it. The two uses have to agree, or fields the user cannot reach would be written.
bool input_kind(const std::string& kind) { return kind == "numeric_input" || kind == "text_input"; }

struct FontDefaults {
    double size;
    bool bold;
};

// The size and weight a record without its own font is drawn with.
FontDefaults font_defaults(const std::string& kind, const std::string& appearance) {
    // These values are shown when a record has no font of its own, and apply() then stores what is
    // shown. Editing just the name of a button without a font therefore also gives it size 10 and
    // bold as its own values.
    if (kind == "button") return {10.0, true};
    if (kind == "bit_switch") return {8.0, false};
    if (kind == "valve") return {8.0, true};
    if (kind == "numeric_display" || kind == "numeric_input") return {16.0, true};
    if (kind == "text_input") return {12.0, false};
    if (kind == "text") {
        // For plain text the appearance id decides: one containing ".title" gives 14 bold, one
        // containing ".panel" gives 11 bold, and any other gives 11 normal. With both parts
        // present the title size wins.
        const bool title = appearance.find(".title") != std::string::npos;
        return {title ? 14.0 : 11.0, title || appearance.find(".panel") != std::string::npos};
    }
    return {11.0, false};
}

// Caption colours of a colour button: dark on colours lighter than the threshold.
struct CaptionInk {
    // Compared with QColor::lightness(), the HSL lightness from 0 to 255. A colour exactly at the
    // threshold still gets the light caption.
    int threshold;
    const char* dark;
    const char* light;
};
constexpr CaptionInk INK_SWATCH{155, "#111827", "#ffffff"};
constexpr CaptionInk INK_NAMED{150, "#111", "#fff"};

QString swatch_style(const QColor& colour, CaptionInk ink) {
    // With the threshold 155, #c0c0c0 has lightness 192 and gets the dark caption, while #808080
    // has 128 and gets the light one. The colour must be valid, which the callers check or ensure
    // first.
    return QStringLiteral("background-color: %1; color: %2;")
        .arg(colour.name(), QString::fromLatin1(colour.lightness() > ink.threshold ? ink.dark : ink.light));
}

// A button in the colour with its own caption (invalid colour: white caption only).
void show_swatch(QPushButton* button, const std::string& stored) {
    const QColor colour(qs(stored));
    button->setStyleSheet(colour.isValid() ? swatch_style(colour, INK_SWATCH)
                                           : QStringLiteral("color: %1;").arg(QString::fromLatin1(INK_SWATCH.light)));
}

// A button naming its colour on itself; without a valid colour `fallback`, unstyled.
void show_named_colour(QPushButton* button, const std::string& stored, const QString& fallback, CaptionInk ink) {
    const QColor colour(qs(stored));
    // Both branches set text and style, because the same button is reused for one object after
    // another and would otherwise keep the colour of the previous one.
    if (!stored.empty() && colour.isValid()) {
        button->setText(colour.name().toUpper());
        button->setStyleSheet(swatch_style(colour, ink));
    } else {
        button->setText(fallback);
        button->setStyleSheet(QString());
    }
}

// The text split at ",", each part trimmed, empty parts dropped.
Json split_names(const QString& text) {
    // Order and duplicates are kept: " A, ,B,A" becomes ["A","B","A"]. A blank text gives an empty
    // array, not null, so the stored value is an array in either case.
    Json out = Json::array();
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty()) out.push_back(u8(name));
    }
    return out;
}

// The way back from split_names(). Anything but an array, such as the null that member() returns
// for a missing key, gives an empty text.
QString join_names(const Json& list, const QString& separator) {
    if (!list.is_array()) return {};
    QStringList parts;
    for (const Json& name : list) parts << qs(to_text(name));
    return parts.join(separator);
}

// Returns null for a missing key and also for a record that is not an object, so lookups can be
// chained: member(member(bindings, "security"), "view_roles") needs no check in between. The
// result refers into the record, so it must not outlive it or be taken from a temporary.
const Json& member(const Json& record, const char* key) {
    static const Json none;
    if (!record.is_object()) return none;
    const auto it = record.find(key);
    return it == record.end() ? none : *it;
}

// Degrees in [0, 360): -90 is 270, 370 is 10.
double wrap_degrees(double degrees) {
    // For -90 the floor of -0.25 is -1, so 360 is added. For a tiny negative such as -1e-20 the
    // sum rounds to exactly 360, which lies outside the range; the next line turns that, and NaN,
    // into 0.
    double wrapped = degrees - 360.0 * std::floor(degrees / 360.0);
    if (!(wrapped >= 0.0 && wrapped < 360.0)) wrapped = 0.0;
    return wrapped + 0.0;  // no -0
}

// The three parts of a tab under construction: rows go into form, which is nested in box, so that
// a foot note can follow below the rows at full width.
struct Page {
    QWidget* widget;
    QFormLayout* form;
    QVBoxLayout* box;
};

// The widget has no parent yet. Adding it to tabs_ in the constructor hands it over, and widgets
// added to the form become its children, which is why the tab methods create controls without a
// parent.
Page new_page() {
    auto* widget = new QWidget;
    auto* box = new QVBoxLayout(widget);
    auto* form = new QFormLayout;
    box->addLayout(form);
    return {widget, form, box};
}

// The stretch comes last and takes the spare height, so the rows and the note stay at the top of a
// tall tab.
void end_page(const Page& page, const QString& foot = {}) {
    if (!foot.isEmpty()) page.box->addWidget(note(foot));
    page.box->addStretch(1);
}

// Hands back the same pointer with its own type, so a control can be created, given its id,
// assigned to its member and added to a row in a single expression.
template <typename W>
W* tagged(W* widget, const char* id) {
    set_test_id(widget, QString::fromLatin1(id));
    return widget;
}

// The object name is the same for each button made here, so it marks a group and cannot be used to
// find one particular button.
QPushButton* primary(const QString& text, const char* id) {
    auto* button = tagged(new QPushButton(text), id);
    button->setObjectName(QStringLiteral("primaryButton"));
    return button;
}

// The first row has an empty key and stands for "no permission of its own". It must stay at index
// 0, the row that refresh() passes along with the stored key; apply() stores its key as an empty
// text.
void fill_permissions(KeyedCombo* combo, const QString& first) {
    combo->add_keyed(first, QString());
    for (const PermissionInfo& p : PERMISSIONS)
        combo->add_keyed(QStringLiteral("%1 [%2]").arg(QString::fromUtf8(p.label), QString::fromLatin1(p.key)),
                         QString::fromLatin1(p.key));
}

}  // namespace

// The order of the body matters. The tab methods create the controls that connect_controls()
// dereferences, and they set starting values and checks while nothing is connected yet, so
// building the form triggers no slot.
PropertiesPanel::PropertiesPanel(TagStore* tag_store, NamesGetter get_screen_names,
                                 RecordsGetter get_export_profiles, RecordsGetter get_connectors,
                                 RecordsGetter get_recipes, RecordsGetter get_macros, NamesGetter get_alarm_groups,
                                 QWidget* parent)
    : QWidget(parent),
      tags_(tag_store),
      get_screen_names_(std::move(get_screen_names)),
      get_alarm_groups_(std::move(get_alarm_groups)),
      get_export_profiles_(std::move(get_export_profiles)),
      get_connectors_(std::move(get_connectors)),
      get_recipes_(std::move(get_recipes)),
      get_macros_(std::move(get_macros)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 7, 7, 7);
    auto* header = new QLabel(QStringLiteral("PROPIEDADES DEL OBJETO"), this);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    layout->addWidget(header);
    info_ = tagged(new QLabel(QStringLiteral("Selecciona un objeto."), this), "info");
    info_->setStyleSheet(QStringLiteral("color: #66758a;"));
    info_->setWordWrap(true);
    layout->addWidget(info_);
    // Sits above the tabs rather than in one, so it can be reached from any tab. It stays hidden
    // until load_shape() meets a line or polyline.
    line_color_button_ = primary(QStringLiteral("🎨 Color de línea…"), "line_color");
    line_color_button_->setToolTip(QStringLiteral("Cambiar inmediatamente el color de la línea seleccionada."));
    line_color_button_->hide();
    layout->addWidget(line_color_button_);

    tabs_ = new QTabWidget(this);
    tabs_->addTab(general_tab(), QStringLiteral("General"));
    tabs_->addTab(appearance_tab(), QStringLiteral("Apariencia"));
    // The indices of tabs that depend on the object's kind are kept, because refresh() and
    // load_shape() switch those tabs by index. Taking them from addTab() keeps them right when
    // tabs are reordered here.
    text_tab_index_ = tabs_->addTab(text_tab(), QStringLiteral("Texto"));
    shape_tab_index_ = tabs_->addTab(shape_tab(), QStringLiteral("Forma"));
    tabs_->addTab(tag_tab(), QStringLiteral("TAG / Dinámica"));
    input_tab_index_ = tabs_->addTab(input_tab(), QStringLiteral("Entrada Touch"));
    data_tab_index_ = tabs_->addTab(data_tab(), QStringLiteral("Datos"));
    tabs_->addTab(actions_tab(), QStringLiteral("Acciones"));
    tabs_->addTab(security_tab(), QStringLiteral("Seguridad"));
    layout->addWidget(tabs_, 1);

    connect_controls();
    // The store may be null; the tag list then holds just its empty row, and a tag can still be
    // typed by hand.
    if (tags_) {
        // An import adds rows one by one: the list is refilled once per event-loop turn.
        auto* deferred = new DeferredRebuild([this] { reload_tags(); }, this);
        connect(tags_, &TagStore::structure_changed, deferred, &DeferredRebuild::request);
    }
    reload_tags();
}

// ---- the form ----------------------------------------------------------------------------

QWidget* PropertiesPanel::general_tab() {
    const Page page = new_page();
    id_ = tagged(new QLineEdit, "object_id");
    id_->setReadOnly(true);
    id_->setToolTip(QStringLiteral("Identidad interna inmutable. ORVA la genera automáticamente y no se reutiliza."));
    add_row(page.form, QStringLiteral("ID"), id_);
    add_row(page.form, QStringLiteral("Nombre"), name_ = tagged(new QLineEdit, "name"));
    add_row(page.form, QStringLiteral("Texto"), text_ = tagged(new QLineEdit, "text"));
    add_row(page.form, QStringLiteral("X"), x_ = tagged(real_spin(-99999, 99999, 2, 0), "x"));
    add_row(page.form, QStringLiteral("Y"), y_ = tagged(real_spin(-99999, 99999, 2, 0), "y"));
    // MIN_SIZE is just the starting bound. refresh() replaces it with the minimum of the loaded
    // object, since a thin line may be smaller than other objects.
    width_ = tagged(real_spin(HmiGraphicsObject::MIN_SIZE, 99999, 2, 120), "width");
    height_ = tagged(real_spin(HmiGraphicsObject::MIN_SIZE, 99999, 2, 60), "height");
    width_->setSingleStep(0.5);
    height_->setSingleStep(0.5);
    add_row(page.form, QStringLiteral("Ancho"), width_);
    add_row(page.form, QStringLiteral("Alto"), height_);
    // Several turns and negative angles can be typed; apply() wraps them into [0, 360) when
    // storing. A typed -90 is stored as 270, and the field shows 270 after the next refresh().
    add_row(page.form, QStringLiteral("Rotación"),
            rotation_ = tagged(real_spin(-3600, 3600, 2, 0, QStringLiteral(" °")), "rotation"));
    // Shown in percent but stored as a fraction: 50 here is 0.5 in the record. The lower bound of
    // 5 % matches the 0.05 that apply() clamps to, so an object cannot become fully invisible
    // through this form.
    add_row(page.form, QStringLiteral("Opacidad"),
            opacity_ = tagged(real_spin(5, 100, 2, 100, QStringLiteral(" %")), "opacity"));
    page.form->addRow(locked_ = tagged(new QCheckBox(QStringLiteral("Bloquear movimiento")), "locked"));
    end_page(page);
    return page.widget;
}

QWidget* PropertiesPanel::appearance_tab() {
    const Page page = new_page();
    skin_ = tagged(new QLineEdit, "appearance");
    skin_->setReadOnly(true);
    add_row(page.form, QStringLiteral("Skin"), skin_);
    page.form->addRow(gallery_button_ = primary(QStringLiteral("🎨 Elegir desde galería…"), "choose_appearance"));
    page.form->addRow(color_button_ = tagged(new QPushButton(QStringLiteral("Color activo")), "color"));
    page.form->addRow(off_color_button_ = tagged(new QPushButton(QStringLiteral("Color inactivo")), "off_color"));
    // The check has no field of its own in the record: it is on exactly when a pressed colour is
    // stored, and an empty colour means automatic darkening.
    pressed_check_ = tagged(new QCheckBox(QStringLiteral("Personalizar color al presionar")), "button_pressed_check");
    page.form->addRow(pressed_check_);
    pressed_button_ = tagged(new QPushButton(QStringLiteral("Color al presionar")), "button_pressed_color");
    pressed_button_->setToolTip(QStringLiteral(
        "Si no personalizas este color, ORVA oscurece automáticamente el botón mientras está presionado."));
    page.form->addRow(pressed_button_);
    end_page(page);
    return page.widget;
}

QWidget* PropertiesPanel::text_tab() {
    const Page page = new_page();
    font_family_ = tagged(new QFontComboBox, "font_family");
    font_family_->setToolTip(QStringLiteral("Fuente usada por el objeto. Se guarda dentro del proyecto."));
    add_row(page.form, QStringLiteral("Tipo de letra"), font_family_);
    add_row(page.form, QStringLiteral("Tamaño"),
            font_size_ = tagged(real_spin(6, 240, 1, 12, QStringLiteral(" pt")), "font_size"));
    // Three checks share one form row, so they need a container widget; its margins are zero to
    // keep them in line with the other rows.
    auto* style = new QWidget;
    auto* style_row = new QHBoxLayout(style);
    style_row->setContentsMargins(0, 0, 0, 0);
    style_row->addWidget(bold_ = tagged(new QCheckBox(QStringLiteral("Negrita")), "font_bold"));
    style_row->addWidget(italic_ = tagged(new QCheckBox(QStringLiteral("Cursiva")), "font_italic"));
    style_row->addWidget(underline_ = tagged(new QCheckBox(QStringLiteral("Subrayado")), "font_underline"));
    style_row->addStretch(1);
    add_row(page.form, QStringLiteral("Estilo"), style);
    page.form->addRow(text_color_button_ = tagged(new QPushButton(QStringLiteral("Color automático")), "text_color"));
    align_h_ = tagged(new KeyedCombo, "text_align_h");
    align_h_->add_keyed(QStringLiteral("Izquierda"), QStringLiteral("left"));
    align_h_->add_keyed(QStringLiteral("Centrado"), QStringLiteral("center"));
    align_h_->add_keyed(QStringLiteral("Derecha"), QStringLiteral("right"));
    add_row(page.form, QStringLiteral("Alineación horizontal"), align_h_);
    align_v_ = tagged(new KeyedCombo, "text_align_v");
    align_v_->add_keyed(QStringLiteral("Arriba"), QStringLiteral("top"));
    align_v_->add_keyed(QStringLiteral("Centro"), QStringLiteral("center"));
    align_v_->add_keyed(QStringLiteral("Abajo"), QStringLiteral("bottom"));
    add_row(page.form, QStringLiteral("Alineación vertical"), align_v_);
    page.form->addRow(word_wrap_ = tagged(new QCheckBox(QStringLiteral("Ajustar texto en varias líneas")), "word_wrap"));
    bit_switch_show_text_ = tagged(new QCheckBox(QStringLiteral("Mostrar texto en lámpara bit")), "bit_switch_show_text");
    bit_switch_show_text_->setToolTip(QStringLiteral("Si se desactiva, la lámpara bit se muestra sin texto debajo."));
    page.form->addRow(bit_switch_show_text_);
    button_show_text_ = tagged(new QCheckBox(QStringLiteral("Mostrar texto en botón")), "button_show_text");
    button_show_text_->setToolTip(QStringLiteral("Si se desactiva, el botón se muestra sin texto."));
    page.form->addRow(button_show_text_);
    end_page(page, QStringLiteral("Disponible para textos, títulos, botones, indicadores y campos de entrada. Los "
                                  "proyectos antiguos conservan su apariencia hasta que se edita este formato."));
    return page.widget;
}

QWidget* PropertiesPanel::shape_tab() {
    const Page page = new_page();
    bit_lamp_ = tagged(new QCheckBox(QStringLiteral("Usar TAG principal como lámpara bit")), "shape_bit_lamp");
    bit_lamp_->setToolTip(
        QStringLiteral("Cuando está activo, TAG=0 usa Color inactivo y TAG distinto de 0 usa Color activo."));
    page.form->addRow(bit_lamp_);
    page.form->addRow(fill_ = tagged(new QCheckBox(QStringLiteral("Rellenar forma")), "shape_fill"));
    fill_->setChecked(true);
    page.form->addRow(border_ = tagged(new QCheckBox(QStringLiteral("Mostrar borde / contorno")), "shape_border"));
    border_->setChecked(true);
    auto* border_colour = new QWidget;
    auto* border_row = new QHBoxLayout(border_colour);
    border_row->setContentsMargins(0, 0, 0, 0);
    border_color_button_ = tagged(new QPushButton(QStringLiteral("Color automático")), "shape_border_color");
    border_color_button_->setToolTip(QStringLiteral("Elige un color independiente para el borde. En modo automático "
                                                    "el borde sigue el color activo/inactivo de la forma."));
    // Returns the border to following the shape's colour. load_shape() enables it only when the
    // border is on and has a colour of its own to drop.
    border_auto_button_ = tagged(new QPushButton(QStringLiteral("Automático")), "shape_border_auto");
    border_auto_button_->setToolTip(QStringLiteral("Restablecer el borde para que siga el color de la forma."));
    border_row->addWidget(border_color_button_, 1);
    border_row->addWidget(border_auto_button_);
    add_row(page.form, QStringLiteral("Color del borde"), border_colour);
    add_row(page.form, QStringLiteral("Grosor línea/borde"),
            line_width_ = tagged(real_spin(0.5, 50.0, 1, 3.0, QStringLiteral(" px")), "line_width"));
    line_style_ = tagged(new KeyedCombo, "line_style");
    line_style_->add_keyed(QStringLiteral("Continua"), QStringLiteral("solid"));
    line_style_->add_keyed(QStringLiteral("Segmentada"), QStringLiteral("dash"));
    line_style_->add_keyed(QStringLiteral("Punteada"), QStringLiteral("dot"));
    line_style_->add_keyed(QStringLiteral("Punto y raya"), QStringLiteral("dashdot"));
    line_style_->setToolTip(QStringLiteral("Estilo del trazo para líneas, polilíneas y contornos."));
    add_row(page.form, QStringLiteral("Estilo de línea"), line_style_);
    corner_radius_ = tagged(real_spin(0, 5000, 1, 0, QStringLiteral(" px")), "shape_corner_radius");
    corner_radius_->setSingleStep(2);
    corner_radius_->setToolTip(
        QStringLiteral("Radio de redondeo para rectángulos y cuadrados. 0 px = esquinas rectas."));
    add_row(page.form, QStringLiteral("Redondeo esquinas"), corner_radius_);
    add_row(page.form, QStringLiteral("Lados polígono"), sides_ = tagged(int_spin(3, 32, 5), "shape_sides"));
    points_ = tagged(new QLineEdit, "shape_points");
    points_->setPlaceholderText(QStringLiteral("0,80; 25,20; 55,5; 95,40; 80,90"));
    points_->setToolTip(QStringLiteral("Vértices normalizados en porcentaje: x,y; x,y; ... Valores entre 0 y 100."));
    add_row(page.form, QStringLiteral("Vértices libres"), points_);
    end_page(page, QStringLiteral("Las formas cerradas permiten relleno independiente, borde on/off, color de borde y "
                                  "esquinas redondeadas. Polígono libre, polilínea y triángulo conservan los vértices "
                                  "dibujados por el usuario."));
    return page.widget;
}

QWidget* PropertiesPanel::tag_tab() {
    const Page page = new_page();
    tag_ = tagged(new QComboBox, "tag");
    tag_->setEditable(true);
    // The text may name a tag that the store does not have, so it is free to edit, but Enter must
    // not add it as a row: reload_tags() compares the rows with the store's names and would take
    // the extra row for a change.
    tag_->setInsertPolicy(QComboBox::NoInsert);
    add_row(page.form, QStringLiteral("TAG / valor"), tag_);
    // Six decimals, so that an apply never rounds a stored limit such as 0.005.
    add_row(page.form, QStringLiteral("Mínimo"), min_ = tagged(real_spin(-999999999, 999999999, 6, 0), "min_value"));
    add_row(page.form, QStringLiteral("Máximo"), max_ = tagged(real_spin(-999999999, 999999999, 6, 100), "max_value"));
    // A real spin box with no decimal places; apply() rounds its value with lround and stores an
    // integer.
    add_row(page.form, QStringLiteral("Decimales"), decimals_ = tagged(real_spin(0, 6, 0, 0), "decimals"));
    page.form->addRow(dynamics_button_ = primary(QStringLiteral("◉ Editar dinámicos…"), "edit_dynamics"));
    end_page(page);
    return page.widget;
}

QWidget* PropertiesPanel::input_tab() {
    const Page page = new_page();
    input_enabled_ = tagged(new QCheckBox(QStringLiteral("Permitir entrada del operador")), "input_enabled");
    input_enabled_->setChecked(true);
    page.form->addRow(input_enabled_);
    input_mode_ = tagged(new KeyedCombo, "input_mode");
    input_mode_->add_keyed(QStringLiteral("Heredar configuración del proyecto"), QStringLiteral("inherit"));
    input_mode_->add_keyed(QStringLiteral("Teclado numérico ORVA"), QStringLiteral("numeric"));
    input_mode_->add_keyed(QStringLiteral("Teclado alfanumérico ORVA"), QStringLiteral("alphanumeric"));
    input_mode_->add_keyed(QStringLiteral("Sin teclado virtual"), QStringLiteral("none"));
    add_row(page.form, QStringLiteral("Teclado"), input_mode_);
    add_row(page.form, QStringLiteral("Máximo caracteres"),
            max_length_ = tagged(int_spin(1, 4096, 64), "input_max_length"));
    password_ = tagged(new QCheckBox(QStringLiteral("Ocultar caracteres (contraseña)")), "input_password");
    page.form->addRow(password_);
    end_page(page, QStringLiteral("Se usa el teclado nativo del Runtime/Simulator de ORVA. No utiliza el teclado de "
                                  "accesibilidad de Windows."));
    return page.widget;
}

QWidget* PropertiesPanel::data_tab() {
    const Page page = new_page();
    trend_tags_ = tagged(new QLineEdit, "trend_tags");
    trend_tags_->setPlaceholderText(QStringLiteral("TAG1, TAG2, TAG3"));
    add_row(page.form, QStringLiteral("TAGs secundarios"), trend_tags_);
    // The upper bound of 10080 minutes is seven days (7 × 24 × 60).
    add_row(page.form, QStringLiteral("Ventana histórica"),
            history_minutes_ = tagged(real_spin(0.1, 10080, 2, 60, QStringLiteral(" min")), "history_minutes"));
    add_row(page.form, QStringLiteral("Filas visibles"), history_rows_ = tagged(real_spin(1, 1000, 0, 8), "history_rows"));
    alarm_viewer_button_ = primary(QStringLiteral("⚠ Configurar Alarm Viewer / Log…"), "alarm_viewer");
    alarm_viewer_button_->setToolTip(
        QStringLiteral("Configura tipo actual/histórico, filtros, columnas y ACK del visor de alarmas."));
    page.form->addRow(alarm_viewer_button_);
    end_page(page);
    return page.widget;
}

QWidget* PropertiesPanel::actions_tab() {
    const Page page = new_page();
    page.form->addRow(note(QStringLiteral("Configura acciones para OnClick, OnPress y OnRelease.")));
    page.form->addRow(actions_button_ = primary(QStringLiteral("⚡ Editar eventos y acciones"), "edit_actions"));
    end_page(page);
    return page.widget;
}

QWidget* PropertiesPanel::security_tab() {
    const Page page = new_page();
    const QString roles_hint = QStringLiteral("ROLE_OPERATOR, ROLE_SUPERVISOR");
    view_permission_ = tagged(new KeyedCombo, "view_permission");
    fill_permissions(view_permission_, QStringLiteral("(SCREEN_VIEW por defecto)"));
    add_row(page.form, QStringLiteral("Permiso para ver"), view_permission_);
    view_roles_ = tagged(new QLineEdit, "view_roles");
    view_roles_->setPlaceholderText(roles_hint);
    add_row(page.form, QStringLiteral("Roles para ver"), view_roles_);
    operate_permission_ = tagged(new KeyedCombo, "operate_permission");
    fill_permissions(operate_permission_, QStringLiteral("(TAG_WRITE por defecto)"));
    add_row(page.form, QStringLiteral("Permiso para operar"), operate_permission_);
    operate_roles_ = tagged(new QLineEdit, "operate_roles");
    operate_roles_->setPlaceholderText(roles_hint);
    add_row(page.form, QStringLiteral("Roles para operar"), operate_roles_);
    end_page(page, QStringLiteral("Vacío = sin restricción adicional de rol. Puedes escribir IDs de rol o nombres de "
                                  "rol separados por coma."));
    return page.widget;
}

// Text fields and most number fields apply on editingFinished, that is on Enter or loss of focus,
// so half-typed values are not stored. Checks, choices and the font apply as soon as they change.
// A new control needs an entry here as well as a line in both refresh() and apply().
void PropertiesPanel::connect_controls() {
    const QString title = QStringLiteral("Propiedades");
    const auto apply_now = [this, title] { run(title, [this] { apply(); }); };
    for (QLineEdit* line : {name_, text_, trend_tags_, view_roles_, operate_roles_, points_})
        connect(line, &QLineEdit::editingFinished, this, apply_now);
    for (QAbstractSpinBox* spin : std::initializer_list<QAbstractSpinBox*>{
             x_, y_, width_, height_, min_, max_, decimals_, rotation_, opacity_, history_minutes_, history_rows_,
             font_size_, max_length_, line_width_, corner_radius_})
        connect(spin, &QAbstractSpinBox::editingFinished, this, apply_now);
    // Besides editingFinished, the decimals also apply on each change of value, so stepping with
    // the arrows shows its effect at once. The number of sides below has just this immediate form.
    connect(decimals_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, apply_now);
    connect(sides_, qOverload<int>(&QSpinBox::valueChanged), this, apply_now);
    // Fires for typing as well as for picking a row, so the tag is stored with each keystroke.
    // That is why code that changes this text itself must block the signal or hold busy_.
    connect(tag_, &QComboBox::editTextChanged, this, apply_now);
    for (QComboBox* choice : std::initializer_list<QComboBox*>{align_h_, align_v_, view_permission_,
                                                                operate_permission_, input_mode_, line_style_})
        connect(choice, qOverload<int>(&QComboBox::currentIndexChanged), this, apply_now);
    connect(font_family_, &QFontComboBox::currentFontChanged, this, apply_now);
    for (QCheckBox* check : {locked_, bold_, italic_, underline_, word_wrap_, input_enabled_, password_, bit_lamp_,
                             fill_, bit_switch_show_text_, button_show_text_})
        connect(check, &QCheckBox::toggled, this, apply_now);
    // The border controls follow the border check at once.
    connect(border_, &QCheckBox::toggled, this, [this, title] {
        // load_shape() sets this check while loading, which also emits toggled; that case has
        // nothing to store.
        if (busy_) return;
        // The changed signal sent by apply() does not reload the form, as busy_ is still held
        // then. The explicit refresh() afterwards is what enables or disables the border colour,
        // width and automatic buttons.
        run(title, [this] {
            apply();
            refresh();
        });
    });
    // Does not go through apply(). It also fires when load_colour_buttons() sets the check during
    // a load, with busy_ held, so the slot is not entered by user clicks alone.
    connect(pressed_check_, &QCheckBox::toggled, this, [this](bool on) {
        run(QStringLiteral("Color al presionar"), [this, on] { set_pressed_color_mode(on); });
    });

    // Connects a button to a member function without arguments. The two fill colour buttons are
    // connected by hand because choose_color() takes a flag: false for the active colour, true for
    // the inactive one.
    const auto editor = [this](QPushButton* button, const QString& name, void (PropertiesPanel::*operation)()) {
        connect(button, &QPushButton::clicked, this, [this, name, operation] { run(name, [&] { (this->*operation)(); }); });
    };
    connect(color_button_, &QPushButton::clicked, this,
            [this] { run(QStringLiteral("Color activo"), [this] { choose_color(false); }); });
    connect(off_color_button_, &QPushButton::clicked, this,
            [this] { run(QStringLiteral("Color inactivo"), [this] { choose_color(true); }); });
    editor(text_color_button_, QStringLiteral("Color de texto"), &PropertiesPanel::choose_text_color);
    editor(line_color_button_, QStringLiteral("Color de línea"), &PropertiesPanel::choose_line_color);
    editor(border_color_button_, QStringLiteral("Color del borde"), &PropertiesPanel::choose_shape_border_color);
    editor(border_auto_button_, QStringLiteral("Color del borde"), &PropertiesPanel::reset_shape_border_color);
    editor(pressed_button_, QStringLiteral("Color al presionar"), &PropertiesPanel::choose_button_pressed_color);
    editor(gallery_button_, QStringLiteral("Apariencia"), &PropertiesPanel::choose_appearance);
    editor(dynamics_button_, QStringLiteral("Dinámicos"), &PropertiesPanel::edit_dynamics);
    editor(actions_button_, QStringLiteral("Eventos y acciones"), &PropertiesPanel::edit_actions);
    editor(alarm_viewer_button_, QStringLiteral("Alarm Viewer"), &PropertiesPanel::edit_alarm_viewer);
}

// The slots in connect_controls() and the reload after an object's changed signal pass through
// here, so the way they are guarded is set in one place. Connect new controls through it too.
void PropertiesPanel::run(const QString& title, const std::function<void()>& body) { guarded(this, title, body); }

// A kind "button" named "B1" is shown as "BUTTON  ·  B1".
void PropertiesPanel::show_info(const QString& kind, const QString& name) {
    info_->setText(kind.toUpper() + QStringLiteral("  ·  ") + name);
}

// ---- current object ----------------------------------------------------------------------

void PropertiesPanel::set_object(HmiGraphicsObject* item) {
    // Without this, the previously selected object would still reload the form whenever it
    // changed. Disconnecting an empty connection does nothing, so the first call needs no special
    // case.
    disconnect(changed_connection_);
    changed_connection_ = {};
    current_ = item;
    // The controls keep the values of the last object. Editing them has no effect, because apply()
    // returns when there is no current object.
    if (!item) {
        info_->setText(QStringLiteral("Selecciona un objeto."));
        return;
    }
    // Follows changes made elsewhere, such as a move on the canvas. It reports later changes only,
    // hence the direct refresh() at the end.
    changed_connection_ = connect(item->signals, &GraphicsSignals::changed, this, [this] {
        run(QStringLiteral("Propiedades"), [this] { refresh(); });
    });
    show_info(qs(item->data.kind()), qs(item->data.name()));
    refresh();
}

void PropertiesPanel::reload_tags() {
    QStringList names;
    // The first row is empty, so that an object can be given no tag by picking from the list.
    names << QString();
    if (tags_)
        for (const std::string& name : tags_->names()) names << qs(name);
    QStringList shown_names;
    shown_names.reserve(tag_->count());
    for (int i = 0; i < tag_->count(); ++i) shown_names << tag_->itemText(i);
    // An unchanged list, in the same order, is left alone, so an open or half-used combo is not
    // disturbed for nothing.
    if (names == shown_names) return;
    // clear() empties the edit text of an editable combo. Unblocked, that would run apply() and
    // store an empty tag in the current object before the text is put back below. The kept text
    // need not be among the new rows.
    const QSignalBlocker quiet(tag_);
    const QString shown = tag_->currentText();
    tag_->clear();
    tag_->addItems(names);
    tag_->setEditText(shown);
}

// ---- load --------------------------------------------------------------------------------

void PropertiesPanel::refresh() {
    HmiGraphicsObject* item = current_.data();
    if (!item || busy_) return;
    // Setters below emit the same signals as user edits. The bold check, for instance, is loaded
    // before the tag, so without the flag its toggle would store the previous object's tag in this
    // one. The rollback restores the flag on every way out, exceptions included.
    const QScopedValueRollback<bool> loading(busy_, true);
    const HmiObject& d = item->data;
    const std::string kind = d.kind();

    id_->setText(qs(d.object_id()));
    name_->setText(qs(d.name()));
    text_->setText(qs(d.caption()));

    tabs_->setTabEnabled(text_tab_index_, listed(TEXT_KINDS, kind));
    const FontDefaults defaults = font_defaults(kind, d.appearance());
    const std::string family = d.font_family();
    const QString shown_family = qs(family.empty() ? std::string("Segoe UI") : family);
    font_family_->setCurrentFont(QFont(shown_family));
    font_family_->setEditText(shown_family);  // also a family this machine lacks
    // A stored size of 0 means that the record has no size of its own. Weight, slant and underline
    // are optionals instead, so a stored "not bold" is kept apart from "not set": a button saved
    // as not bold stays so although its default is bold.
    font_size_->setValue(d.font_size() != 0.0 ? d.font_size() : defaults.size);
    bold_->setChecked(d.font_bold().value_or(defaults.bold));
    italic_->setChecked(d.font_italic().value_or(false));
    underline_->setChecked(d.font_underline().value_or(false));
    const std::string align_h = d.text_align_h();
    // Without a stored alignment, text_input shows left and other kinds show centre. The index 1
    // passed along is the centred row in both alignment lists, so the order of those rows matters.
    align_h_->select_key(qs(align_h.empty() ? std::string(kind == "text_input" ? "left" : "center") : align_h), 1);
    const std::string align_v = d.text_align_v();
    align_v_->select_key(qs(align_v.empty() ? std::string("center") : align_v), 1);
    word_wrap_->setChecked(d.word_wrap());

    // The position is read from the graphics item, while the size below comes from the record.
    x_->setValue(item->pos().x());
    y_->setValue(item->pos().y());
    // The bound first: a 3 px line after an 18 px minimum must stay 3 px.
    const double lower = item->minimum_engineering_size();
    width_->setMinimum(lower);
    height_->setMinimum(lower);
    width_->setValue(d.width());
    height_->setValue(d.height());

    tag_->setEditText(qs(d.tag()));
    min_->setValue(d.min_value());
    max_->setValue(d.max_value());
    decimals_->setValue(d.decimals());

    // Both input kinds get the tab, but length and password can be edited for text_input alone.
    // apply() still writes both fields back for numeric_input with their loaded values; a length
    // of 0 is loaded, and so stored, as 64.
    tabs_->setTabEnabled(input_tab_index_, input_kind(kind));
    max_length_->setEnabled(kind == "text_input");
    password_->setEnabled(kind == "text_input");
    input_enabled_->setChecked(d.input_enabled());
    const std::string mode = d.input_mode();
    input_mode_->select_key(qs(mode.empty() ? std::string("inherit") : mode), 0);
    max_length_->setValue(d.input_max_length() == 0 ? 64 : d.input_max_length());
    password_->setChecked(d.input_password());

    const std::optional<AppearanceSpec> skin = gallery().get(d.appearance());
    // An appearance the gallery does not know is shown by its raw id. The field is read-only and
    // apply() does not store it, so the label cannot end up in the record.
    skin_->setText(qs(skin ? skin->label : d.appearance()));
    rotation_->setValue(d.rotation());
    opacity_->setValue(d.opacity() * 100.0);
    locked_->setChecked(d.locked());

    const Json& bindings = d.bindings();
    trend_tags_->setText(join_names(member(bindings, "trend_tags"), QStringLiteral(",")));
    // A result of 0 counts as not set and shows 60 minutes; for the rows below it shows 8. As
    // apply() writes both fields back, these defaults become stored values with the first edit.
    const double minutes = safe_float(member(bindings, "history_minutes"), 0.0);
    history_minutes_->setValue(minutes == 0.0 ? 60.0 : minutes);
    const double rows = safe_float(member(bindings, "history_rows"), 0.0);
    history_rows_->setValue(rows == 0.0 ? 8.0 : rows);
    alarm_viewer_button_->setVisible(kind == "alarm_viewer");
    alarm_viewer_button_->setEnabled(kind == "alarm_viewer");

    const Json& security = member(bindings, "security");
    view_permission_->select_key(qs(to_text(member(security, "view_permission"))), 0);
    view_roles_->setText(join_names(member(security, "view_roles"), QStringLiteral(", ")));
    operate_permission_->select_key(qs(to_text(member(security, "operate_permission"))), 0);
    operate_roles_->setText(join_names(member(security, "operate_roles"), QStringLiteral(", ")));

    // Both helpers read current_ without a null check and set controls that have slots, so they
    // rely on the checks and the busy_ flag of this method.
    load_colour_buttons();
    load_shape();

    bit_switch_show_text_->setVisible(kind == "bit_switch");
    bit_switch_show_text_->setChecked(d.bit_switch_show_text());
    button_show_text_->setVisible(kind == "button");
    button_show_text_->setChecked(d.button_show_text());
}

void PropertiesPanel::load_colour_buttons() {
    const HmiObject& d = current_->data;
    const bool button = d.kind() == "button";
    show_swatch(color_button_, d.color());
    show_swatch(off_color_button_, d.off_color());
    const std::string pressed = d.button_pressed_color();
    pressed_check_->setVisible(button);
    pressed_check_->setChecked(!pressed.empty());
    pressed_button_->setVisible(button);
    pressed_button_->setEnabled(!pressed.empty());
    show_named_colour(pressed_button_, pressed, QStringLiteral("Automático · más oscuro"), INK_NAMED);
    show_named_colour(text_color_button_, d.text_color(), QStringLiteral("Color automático"), INK_NAMED);
}

// The border colour comes first, then the main colour, then the default. Only an empty border
// passes on to the main colour; a border text that is not a valid colour gives the default
// directly.
QColor PropertiesPanel::line_colour(const HmiObject& record) {
    const std::string border = record.shape_border_color();
    const std::string main = record.color();
    const QColor colour(qs(!border.empty() ? border : !main.empty() ? main : std::string(DEFAULT_LINE_COLOUR)));
    return colour.isValid() ? colour : QColor(QString::fromLatin1(DEFAULT_LINE_COLOUR));
}

void PropertiesPanel::load_shape() {
    const HmiObject& d = current_->data;
    const std::string kind = d.kind();
    const bool open = open_shape(kind);
    tabs_->setTabVisible(shape_tab_index_, is_shape_kind(kind));
    bit_lamp_->setChecked(d.shape_bit_lamp());
    fill_->setChecked(d.shape_fill());
    fill_->setEnabled(!open);
    // An open shape shows its border as on and locked even if the record says otherwise, which
    // keeps the stroke controls below usable for it. apply() stores the same rule.
    const bool border_on = open || d.shape_border();
    border_->setChecked(border_on);
    border_->setEnabled(!open);
    show_named_colour(border_color_button_, d.shape_border_color(), QStringLiteral("Color automático"), INK_SWATCH);
    border_color_button_->setEnabled(border_on);
    border_auto_button_->setEnabled(border_on && !d.shape_border_color().empty());
    line_width_->setValue(d.line_width() > 0.0 ? d.line_width() : 3.0);
    line_width_->setEnabled(border_on);
    // Lower-cased because the keys of the list are lower case: a stored "Dash" selects "dash".
    line_style_->select_key(qs(d.line_style()).toLower(), 0);
    corner_radius_->setValue(d.shape_corner_radius());
    corner_radius_->setEnabled(kind == "shape_rect" || kind == "shape_square");
    // Zero means not set and shows 5; other values are brought into 3 to 32, so 2 becomes 3 and 40
    // becomes 32.
    sides_->setValue(d.shape_sides() == 0 ? 5 : static_cast<int>(clamp_int(d.shape_sides(), 3, 32)));
    sides_->setEnabled(kind == "shape_polygon");
    points_->setEnabled(listed(POINT_KINDS, kind));
    // The baseline for apply(): vertices are parsed again only when the field differs from this
    // text. The text may be rounded, so comparing texts is what keeps the stored vertices exact.
    loaded_points_text_ = qs(points_to_text(d.shape_points()));
    points_->setText(loaded_points_text_);

    line_color_button_->setVisible(open);
    if (open) {
        const QColor colour = line_colour(d);
        line_color_button_->setText(QStringLiteral("🎨 Color de línea · ") + colour.name().toUpper());
        line_color_button_->setStyleSheet(swatch_style(colour, INK_SWATCH));
    } else {
        line_color_button_->setStyleSheet(QString());
    }
}

// ---- store -------------------------------------------------------------------------------

void PropertiesPanel::apply() {
    HmiGraphicsObject* item = current_.data();
    if (!item || busy_) return;
    // Held through the final changed signal as well, so this panel's own slot for it returns at
    // once instead of reloading the fields while the user is still working in them.
    QScopedValueRollback<bool> applying(busy_, true);
    HmiObject& d = item->data;
    const std::string kind = d.kind();
    const bool shape = is_shape_kind(kind);

    // Vertices first: a text that does not parse stores nothing at all. Only a text that
    // differs from the loaded one is parsed (no rounding by edits of other fields).
    std::optional<Json> points;
    if (shape && listed(POINT_KINDS, kind)) {
        const QString typed = points_->text();
        // A blank field is not an error and does not delete the vertices; the record simply keeps
        // the ones it has.
        if (!typed.trimmed().isEmpty() && typed != loaded_points_text_) {
            try {
                points = parse_points_text(u8(typed));
            } catch (const std::exception& error) {
                // Nothing has been written to the record yet. The flag is cleared by hand because
                // the warning comes before the return; the rollback then sets it to false once
                // more, which changes nothing.
                busy_ = false;
                ui_prompts().warning(this, QStringLiteral("Vértices de forma"), QString::fromUtf8(error.what()));
                return;
            }
        }
    }

    const QString name = name_->text().trimmed();
    // A blank name is ignored and the record keeps its old one. The caption below is different: it
    // may be empty and keeps its outer spaces, while the tag is trimmed.
    if (!name.isEmpty()) d.set("name", u8(name));
    d.set("text", u8(text_->text()));
    d.set("tag", u8(tag_->currentText().trimmed()));

    // The tab's state, set by refresh() from the kind, serves as the test here, so kinds without
    // text do not collect font fields.
    if (tabs_->isTabEnabled(text_tab_index_)) {
        d.set("font_family", u8(font_family_->currentFont().family()));
        d.set("font_size", font_size_->value());
        d.set("font_bold", bold_->isChecked());
        d.set("font_italic", italic_->isChecked());
        d.set("font_underline", underline_->isChecked());
        d.set("text_align_h", u8(align_h_->current_key()));
        d.set("text_align_v", u8(align_v_->current_key()));
        d.set("word_wrap", word_wrap_->isChecked());
    }

    d.set("min_value", min_->value());
    d.set("max_value", max_->value());
    d.set("decimals", static_cast<int>(std::lround(decimals_->value())));

    if (input_kind(kind)) {
        d.set("input_enabled", input_enabled_->isChecked());
        const QString mode = input_mode_->current_key();
        d.set("input_mode", u8(mode.isEmpty() ? QStringLiteral("inherit") : mode));
        d.set("input_max_length", max_length_->value());
        d.set("input_password", password_->isChecked());
    }

    d.set("rotation", wrap_degrees(rotation_->value()));
    d.set("opacity", clamp_real(opacity_->value() / 100.0, 0.05, 1.0));
    d.set("locked", locked_->isChecked());

    Json& bindings = d.ref("bindings");
    // The string keys below need an object. Any other value is replaced by an empty one, while an
    // existing object keeps the keys this form does not handle.
    if (!bindings.is_object()) bindings = Json::object();
    bindings["trend_tags"] = split_names(trend_tags_->text());
    bindings["history_minutes"] = history_minutes_->value();
    bindings["history_rows"] = static_cast<int>(std::lround(history_rows_->value()));
    // Replaced as a whole, unlike the bindings around it, so it holds exactly these four keys
    // afterwards. A further security setting has to be added here or an apply will drop it.
    bindings["security"] = Json{{"view_permission", u8(view_permission_->current_key())},
                                {"operate_permission", u8(operate_permission_->current_key())},
                                {"view_roles", split_names(view_roles_->text())},
                                {"operate_roles", split_names(operate_roles_->text())}};

    if (kind == "bit_switch") d.set("bit_switch_show_text", bit_switch_show_text_->isChecked());
    if (kind == "button") {
        d.set("button_show_text", button_show_text_->isChecked());
        // Only the switch back to automatic is stored here, as an empty colour. With the check on,
        // the stored colour is left untouched.
        if (!pressed_check_->isChecked()) d.set("button_pressed_color", "");
    }

    if (shape) {
        d.set("shape_bit_lamp", bit_lamp_->isChecked());
        d.set("shape_fill", fill_->isChecked());
        d.set("shape_border", open_shape(kind) || border_->isChecked());
        d.set("line_width", line_width_->value());
        const QString style = line_style_->current_key();
        d.set("line_style", u8(style.isEmpty() ? QStringLiteral("solid") : style));
        d.set("shape_corner_radius", corner_radius_->value());
        d.set("shape_sides", sides_->value());
        // Empty unless the vertices were edited and parsed above, so other edits leave them as
        // they are. The baseline moves to the accepted text, or the next apply would parse it
        // again.
        if (points) {
            d.set("shape_points", std::move(*points));
            loaded_points_text_ = points_->text();
        }
    }

    {
        // Moving and resizing notify by themselves; the apply notifies once, below.
        const QSignalBlocker quiet(item->signals);
        // Position and size go to the item rather than through d.set(), because the item does the
        // moving and resizing itself. Rotation is taken from the record, where it is already
        // wrapped: a typed 370 turns the item by 10.
        item->setPos(x_->value(), y_->value());
        item->set_size(width_->value(), height_->value());
        item->setRotation(d.rotation());
        item->setOpacity(clamp_real(d.opacity(), 0.05, 1.0));
        item->_apply_flags();
        item->update();
    }
    // Must stay outside the block above, whose blocker would swallow it. Listeners thus get a
    // single signal, after record and item have both been updated.
    Q_EMIT item->signals->changed(item);
}

}  // namespace orva
