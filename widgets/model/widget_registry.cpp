/*
 * Keeps the templates from which new drawing objects are made. The built-in table seeds one
 * process-wide registry on first use; later registrations change that registry and not the table.
 * Entries sit in a plain vector searched linearly by kind, and lookups and listings hand out
 * copies, so a caller's result is unaffected by later registrations. A caller picks a spec and
 * turns it into an object with `make`.
 */
#include "widgets/model/widget_registry.h"

#include <algorithm>

namespace orva {

// The label becomes the object's name while `text` is its caption: "pump" gives a 170 by 85 object
// named "Bomba" with the text "B-101". Category and description stay in the spec and are not
// copied.
HmiObject WidgetSpec::make() const {
    HmiObject object(kind);
    object.set("width", width);
    object.set("height", height);
    object.set("color", color);
    object.set("text", text);
    object.set("appearance", appearance);
    object.set("name", label);
    return object;
}

// Keeps at most one entry per kind, which `get` relies on when it stops at the first match. A
// replacement overwrites the whole entry, not single fields: registering "gauge" again leaves
// `size()` unchanged and keeps its position.
void WidgetRegistry::register_spec(WidgetSpec spec) {
    auto it = std::find_if(specs_.begin(), specs_.end(),
                           [&](const WidgetSpec& s) { return s.kind == spec.kind; });
    if (it != specs_.end())
        *it = std::move(spec);
    else
        specs_.push_back(std::move(spec));
}

std::vector<WidgetSpec> WidgetRegistry::specs() const {
    // Sorts a copy, so `specs_` stays in registration order.
    std::vector<WidgetSpec> out = specs_;
    // UTF-8 byte order is code point order.
    std::stable_sort(out.begin(), out.end(), [](const WidgetSpec& a, const WidgetSpec& b) {
        // Accented letters sort after all ASCII ones: in "Dibujo / Formas", "Cuadrado" comes
        // before "Círculo / Elipse", since the first byte of "í" is greater than "u". Entries
        // equal in both category and label keep their registration order.
        if (a.category != b.category) return a.category < b.category;
        return a.label < b.label;
    });
    return out;
}

// Returns a copy, so changing the result does not alter the registry; an edited spec takes effect
// only through `register_spec`.
std::optional<WidgetSpec> WidgetRegistry::get(const std::string& kind) const {
    for (const WidgetSpec& spec : specs_)
        if (spec.kind == kind) return spec;
    return std::nullopt;
}

// The rows are filled by position, in the order the fields are declared in `WidgetSpec`: kind,
// category, label, width, height, colour, text, description, appearance. Reordering the string
// fields there would still compile but would put values in the wrong place.
const std::vector<WidgetSpec>& builtin_widget_specs() {
    // Built once, on the first call, and never freed, so the returned reference stays valid until
    // the process ends.
    static const auto* specs = new std::vector<WidgetSpec>{
        {"button", "Objeto común", "Pulsador", 150, 52, "#216aa5", "BOTÓN", "", "button.bevel.blue"},
        {"bit_switch", "Objeto común", "Indicador / Pulsador bit", 70, 70, "#30b85a", "BIT", "", "bit.lamp.green"},
        {"numeric_input", "Entrada / pantalla", "Ingresar numerales", 130, 55, "#31d879", "VALOR", "",
         "numeric_input.digital.green"},
        {"text_input", "Entrada / pantalla", "Ingresar texto", 220, 55, "#31d879", "TEXTO", "", "default"},
        {"numeric_display", "Entrada / pantalla", "Pantalla numérica", 130, 55, "#31d879", "0.0", "",
         "numeric_display.digital.green"},
        {"text", "Objeto común", "Texto", 180, 45, "#2d84c6", "TEXTO", "", "default"},
        {"word_indicator", "Objeto común", "Palabra indicadora", 160, 45, "#2d84c6", "ESTADO", "", "word.status"},
        {"slider", "Objeto común", "Control deslizante", 190, 50, "#1b95c8", "", "", "slider.modern"},
        {"shape_rect", "Dibujo / Formas", "Rectángulo", 150, 90, "#2d84c6", "", "", "default"},
        {"shape_square", "Dibujo / Formas", "Cuadrado", 90, 90, "#2d84c6", "", "", "default"},
        {"shape_ellipse", "Dibujo / Formas", "Círculo / Elipse", 100, 100, "#2d84c6", "", "", "default"},
        {"shape_triangle", "Dibujo / Formas", "Triángulo", 110, 95, "#2d84c6", "", "", "default"},
        {"shape_polygon", "Dibujo / Formas", "Polígono regular", 120, 120, "#2d84c6", "", "", "default"},
        {"shape_free_polygon", "Dibujo / Formas", "Polígono libre", 140, 110, "#2d84c6", "", "", "default"},
        {"shape_line", "Dibujo / Formas", "Línea", 180, 40, "#d5dde5", "", "", "default"},
        {"shape_polyline", "Dibujo / Formas", "Polilínea", 180, 90, "#d5dde5", "", "", "default"},
        {"trend", "Gráfico", "Gráfico de tendencias", 300, 160, "#35a86b", "TREND", "", "trend.dark.green"},
        {"bar", "Metro", "Barra", 70, 180, "#29a866", "", "", "bar.level.green"},
        {"gauge", "Metro", "Medidor de puntero", 150, 150, "#2b95ca", "", "", "gauge.dark"},
        {"image", "Monitor", "Imagen", 180, 120, "#ffffff", "", "", "default"},
        {"qr", "Monitor", "Código QR", 120, 120, "#ffffff", "QR", "", "default"},
        {"pipe", "Industrial / Piping", "Tubería", 200, 30, "#9aa4ad", "", "", "pipe.steel"},
        {"valve", "Industrial / Válvulas", "Válvula", 100, 76, "#31a857", "Y20", "", "valve.butterfly.green"},
        {"pump", "Industrial / Equipos", "Bomba", 170, 85, "#3f9147", "B-101", "", "pump.vacuum.green"},
        {"tank", "Industrial / Equipos", "Estanque", 120, 210, "#237aaf", "TK-101", "", "tank.vertical.steel"},
        {"alarm_viewer", "Gráfico", "Alarm Viewer / Log de alarmas", 520, 220, "#d64c4c", "ALARMAS", "", "default"},
        {"historical_trend", "Gráfico", "Histórico gráfico de tendencia", 420, 220, "#00a8e8", "HISTÓRICO", "",
         "default"},
        {"data_table", "Gráfico", "Visualizador de registro de datos", 460, 220, "#35a86b", "REGISTRO", "",
         "default"},
        {"audit_viewer", "Gráfico", "Audit Trail Viewer", 620, 240, "#4f8fbf", "AUDIT TRAIL", "", "default"},
    };
    return *specs;
}

WidgetRegistry& registry() {
    // Immortal: plug-ins and late callers may still reach it during shutdown.
    static auto* instance = [] {
        auto* r = new WidgetRegistry;
        // Each spec is copied in, so replacing a built-in kind later leaves the table above as it
        // was. Going through `register_spec` applies the same one-entry-per-kind rule as for later
        // additions.
        for (const WidgetSpec& spec : builtin_widget_specs()) r->register_spec(spec);
        return r;
    }();
    return *instance;
}

}  // namespace orva
