/*
 * Keeps the catalogue of ready-made looks for the designer's objects in one gallery shared by the
 * whole process and keyed by appearance id. The first call of gallery() creates it and fills in
 * the built-in tables; add() puts further entries into the same store. Both ways end in
 * register_spec(), where a later entry with the same id replaces the earlier one. Readers get
 * copies, either one by id or a sorted list, so changing a result does not change the gallery.
 */
#include "gallery/appearance_catalogue.h"

#include <algorithm>
#include <tuple>

namespace orva {
namespace {

// One table line inside a block. The braces in fill_builtin() fill it by position: id, label,
// colour, off colour. All four are text pointers, so the compiler does not notice two swapped
// columns.
struct Row {
    const char* aid;
    const char* label;
    const char* color;
    const char* off;
};

// Off colour shared by the table rows that have no shade of their own; changing it changes them
// all at once.
constexpr const char* OFF = "#4a535c";

// Stamps one kind and one category on every row, so a block cannot mix them. The description is
// not set and keeps the default of AppearanceSpec.
void add_block(AppearanceGallery& g, const char* kind, const char* category, std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
        AppearanceSpec spec;
        spec.appearance_id = row.aid;
        spec.kind = kind;
        spec.category = category;
        spec.label = row.label;
        spec.default_color = row.color;
        spec.default_off_color = row.off;
        g.register_spec(std::move(spec));
    }
}

// Works on the gallery it is given and must not call gallery() or the free add(): it runs while
// the static in gallery() is still being initialised, and entering that initialisation again is
// undefined behaviour. Ids have to be unique across all blocks, because a repeated one silently
// replaces the earlier entry.
void fill_builtin(AppearanceGallery& g) {
    add_block(g, "button", "HMI / Botones",
              {{"button.flat.blue", "Plano azul", "#226da8", OFF},
               {"button.flat.green", "Plano verde", "#27804a", OFF},
               {"button.flat.red", "Plano rojo", "#973535", OFF},
               {"button.flat.amber", "Plano ámbar", "#a46d18", OFF},
               {"button.industrial.gray", "Industrial gris", "#59636c", OFF},
               {"button.bevel.blue", "Bisel azul", "#287fc1", OFF},
               {"button.bevel.green", "Bisel verde", "#299152", OFF},
               {"button.bevel.red", "Bisel rojo", "#a43a3a", OFF},
               {"button.glass.green", "Vidrio verde", "#25ad5c", OFF},
               {"button.glass.red", "Vidrio rojo", "#d64545", OFF},
               {"button.stainless", "Acero inoxidable", "#6f7d88", OFF},
               {"button.dark", "Negro moderno", "#252d35", OFF}});
    // These rows carry their own off colours instead of OFF. The ids begin with "bit." although
    // the kind is "bit_switch", so a kind cannot be read back from an id; lookups by kind compare
    // the spec's kind field.
    add_block(g, "bit_switch", "HMI / Indicadores",
              {{"bit.lamp.green", "Piloto verde 3D", "#27cf5b", "#3e464c"},
               {"bit.lamp.red", "Piloto rojo 3D", "#e83b3b", "#3e464c"},
               {"bit.lamp.amber", "Piloto ámbar 3D", "#f1ab26", "#3e464c"},
               {"bit.lamp.blue", "Piloto azul 3D", "#26a4e8", "#3e464c"},
               {"bit.led.round", "LED plano circular", "#35cf65", "#384149"},
               {"bit.led.square", "LED cuadrado", "#35cf65", "#384149"},
               {"bit.ring", "Anillo luminoso", "#35cf65", "#39434b"},
               {"bit.power", "Botón power", "#35cf65", "#3d454d"}});
    add_block(g, "valve", "Industrial / Válvulas",
              {{"valve.butterfly.green", "Mariposa — verde", "#30a955", OFF},
               {"valve.butterfly.steel", "Mariposa — acero", "#83909a", OFF},
               {"valve.ball", "Válvula bola", "#31a85a", OFF},
               {"valve.gate", "Compuerta", "#31a85a", OFF},
               {"valve.globe", "Globo", "#31a85a", OFF},
               {"valve.check", "Retención", "#31a85a", OFF},
               {"valve.solenoid", "Solenoide", "#30a955", OFF},
               {"valve.pneumatic", "Neumática actuador", "#31a85a", OFF},
               {"valve.3way.t", "3 vías T", "#31a85a", OFF},
               {"valve.3way.l", "3 vías L", "#31a85a", OFF},
               {"valve.pinch", "Pinch / manguito", "#31a85a", OFF},
               {"valve.sanitary", "Sanitaria", "#78909c", OFF}});
    add_block(g, "pump", "Industrial / Bombas",
              {{"pump.centrifugal.blue", "Centrífuga azul", "#2484c1", OFF},
               {"pump.centrifugal.green", "Centrífuga verde", "#3c974b", OFF},
               {"pump.motor.blue", "Bomba + motor azul", "#2c82bd", OFF},
               {"pump.motor.gray", "Bomba + motor gris", "#6d7881", OFF},
               {"pump.vacuum.green", "Vacío verde", "#478f3e", OFF},
               {"pump.gear", "Engranajes", "#567b95", OFF},
               {"pump.lobe", "Lóbulos", "#567b95", OFF},
               {"pump.blower", "Blower", "#477e9c", OFF},
               {"pump.submersible", "Sumergible", "#2b82bb", OFF},
               {"pump.compressor", "Compresor", "#52788f", OFF}});
    add_block(g, "tank", "Industrial / Estanques",
              {{"tank.vertical.steel", "Vertical inoxidable", "#2d83ba", OFF},
               {"tank.vertical.blue", "Vertical azul", "#237aaf", OFF},
               {"tank.hydrophore", "Hidróforo", "#237aaf", OFF},
               {"tank.separator", "Separador", "#237aaf", OFF},
               {"tank.horizontal", "Horizontal", "#237aaf", OFF},
               {"tank.silo", "Silo", "#237aaf", OFF},
               {"tank.open", "Abierto", "#237aaf", OFF},
               {"tank.chemical", "Químico PE", "#2d8cae", OFF}});
    add_block(g, "pipe", "Industrial / Piping",
              {{"pipe.steel", "Acero", "#9ba4ac", OFF},
               {"pipe.stainless", "Inoxidable", "#c2c8ce", OFF},
               {"pipe.water", "Agua azul", "#288dc5", OFF},
               {"pipe.process", "Proceso verde", "#38a65c", OFF},
               {"pipe.air", "Aire cyan", "#36b9d3", OFF},
               {"pipe.steam", "Vapor rojo", "#c55449", OFF},
               {"pipe.flex", "Flexible negro", "#555e66", OFF},
               {"pipe.sanitary", "Sanitario claro", "#d0d4d8", OFF}});
    add_block(g, "gauge", "Instrumentación / Medidores",
              {{"gauge.dark", "Dial oscuro", "#31a6df", OFF},
               {"gauge.light", "Dial claro", "#267fad", OFF},
               {"gauge.blue", "Industrial azul", "#2398d1", OFF},
               {"gauge.classic", "Clásico", "#b13a3a", OFF},
               {"gauge.vacuum", "Vacío", "#2f9dc5", OFF},
               {"gauge.pressure", "Presión", "#31a85a", OFF}});
    add_block(g, "bar", "Instrumentación / Barras",
              {{"bar.level.green", "Nivel verde", "#30a956", OFF},
               {"bar.level.blue", "Nivel azul", "#2789c4", OFF},
               {"bar.traffic", "Semáforo", "#34a85c", OFF},
               {"bar.segmented", "Segmentada", "#31a85a", OFF},
               {"bar.thermometer", "Termómetro", "#d84a43", OFF}});
    // Displays and inputs share the same five variants, which gives 2 x 5 = 10 specs. They are
    // strings rather than literals so that the suffixes can be joined with +.
    for (const auto& [kind, prefix] : {std::pair<std::string, std::string>{"numeric_display", "Display"},
                                       std::pair<std::string, std::string>{"numeric_input", "Entrada"}}) {
        // The leading dot and the leading space belong to the joined texts: "numeric_input" with
        // ".lcd" gives the id "numeric_input.lcd", and "Entrada" with " LCD" gives the label
        // "Entrada LCD".
        const std::pair<const char*, const char*> variants[] = {
            {".digital.green", " digital verde"}, {".digital.red", " digital rojo"},
            {".digital.blue", " digital azul"},   {".lcd", " LCD"},
            {".panel", " panel industrial"}};
        // Paired with variants by index, so index 3 gives the LCD look "#94a96b". A new variant
        // needs an entry in both arrays and a higher loop bound.
        const char* colors[] = {"#31d879", "#ef4b4b", "#39a9e7", "#94a96b", "#d5d8db"};
        for (std::size_t i = 0; i < 5; ++i) {
            AppearanceSpec spec;
            spec.appearance_id = kind + variants[i].first;
            spec.kind = kind;
            spec.category = "HMI / Numéricos";
            spec.label = prefix + variants[i].second;
            // No off colour is set here, so these specs keep the default of AppearanceSpec, and a
            // change of OFF does not reach them.
            spec.default_color = colors[i];
            g.register_spec(std::move(spec));
        }
    }
    add_block(g, "word_indicator", "HMI / Estados",
              {{"word.status", "Estado rectangular", "#2d84c6", OFF},
               {"word.badge.green", "Badge verde", "#2f9e58", OFF},
               {"word.badge.red", "Badge rojo", "#a33b3b", OFF},
               {"word.panel", "Panel negro", "#293139", OFF}});
    add_block(g, "slider", "HMI / Controles",
              {{"slider.modern", "Slider moderno", "#2697cb", OFF},
               {"slider.industrial", "Slider industrial", "#4c89aa", OFF},
               {"slider.steel", "Slider acero", "#7f8c95", OFF},
               {"slider.heavy", "Slider grueso", "#2e9b5b", OFF}});
    add_block(g, "trend", "Gráficos / Tendencias",
              {{"trend.dark.green", "Oscuro verde", "#37b36d", OFF},
               {"trend.dark.blue", "Oscuro azul", "#36a7e0", OFF},
               {"trend.dark.amber", "Oscuro ámbar", "#e0a035", OFF},
               {"trend.light", "Claro", "#287faa", OFF},
               {"trend.grid", "Grid industrial", "#39ad70", OFF}});
    add_block(g, "text", "HMI / Texto",
              {{"text.title", "Título", "#2d84c6", OFF},
               {"text.label", "Etiqueta", "#2d84c6", OFF},
               {"text.panel", "Encabezado panel", "#2d84c6", OFF},
               {"text.muted", "Etiqueta tenue", "#87939d", OFF}});
}

}  // namespace

// Adds the spec or, when its id is already present, replaces the stored one whole; fields of the
// old entry are not merged in.
void AppearanceGallery::register_spec(AppearanceSpec spec) {
    // The key is copied out first, since the spec that holds it is moved from in the same call.
    std::string id = spec.appearance_id;
    specs_.insert_or_assign(std::move(id), std::move(spec));
}

// An unknown id gives nullopt. The result is a copy, so it stays valid but does not follow a later
// replacement of the entry.
std::optional<AppearanceSpec> AppearanceGallery::get(const std::string& appearance_id) const {
    const auto it = specs_.find(appearance_id);
    if (it == specs_.end()) return std::nullopt;
    return it->second;
}

// std::string compares as unsigned bytes, which for UTF-8 is code-point order.
std::vector<AppearanceSpec> AppearanceGallery::for_kind(const std::string& kind) const {
    // Scans the whole gallery, as entries are indexed by id only; a kind without entries gives an
    // empty list.
    std::vector<AppearanceSpec> out;
    for (const auto& [id, spec] : specs_)
        if (spec.kind == kind) out.push_back(spec);
    // Accented letters sort after the plain ones: "Plano ámbar" comes after "Plano verde", because
    // "á" starts with byte 0xC3 and "v" is 0x76. Entries equal in category and label keep the
    // order in which specs_ yields them.
    std::stable_sort(out.begin(), out.end(), [](const AppearanceSpec& a, const AppearanceSpec& b) {
        return std::tie(a.category, a.label) < std::tie(b.category, b.label);
    });
    return out;
}

std::vector<AppearanceSpec> AppearanceGallery::all() const {
    std::vector<AppearanceSpec> out;
    out.reserve(specs_.size());
    for (const auto& [id, spec] : specs_) out.push_back(spec);
    // The kind sits between category and label so that kinds sharing a category stay in separate
    // runs, as with the displays and inputs in "HMI / Numéricos".
    std::stable_sort(out.begin(), out.end(), [](const AppearanceSpec& a, const AppearanceSpec& b) {
        return std::tie(a.category, a.kind, a.label) < std::tie(b.category, b.kind, b.label);
    });
    return out;
}

AppearanceGallery& gallery() {
    // Initialised on the first call, and only once even if several threads arrive together. The
    // object is never deleted, so the returned reference stays valid even while other statics are
    // being destroyed at exit.
    static AppearanceGallery* instance = [] {
        auto* g = new AppearanceGallery;
        fill_builtin(*g);
        return g;
    }();
    return *instance;
}

// The id comes fourth here, not first as in the tables, and all parameters are strings, so a wrong
// order still compiles.
void add(const std::string& kind, const std::string& category, const std::string& label, const std::string& aid,
         const std::string& color, const std::string& off, const std::string& desc) {
    AppearanceSpec spec;
    spec.appearance_id = aid;
    spec.kind = kind;
    spec.category = category;
    spec.label = label;
    spec.description = desc;
    spec.default_color = color;
    spec.default_off_color = off;
    // Going through gallery() makes sure the built-in entries are registered first, so an add()
    // with a built-in id overrides that entry and is not overwritten by the fill.
    gallery().register_spec(std::move(spec));
}

}  // namespace orva
