// The operator action types, in editor order, with the labels that editors show.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace orva {

struct ActionSpec {
    const char* type;
    const char* label;
    bool audit_gate;       // the audit gate applies to this type
    bool recorded_here;    // the action engine writes its audit record (else its own engine)
};

inline constexpr std::array<ActionSpec, 22> ACTION_SPECS{{
    {"SET_BIT", "Set bit = 1", true, true},
    {"RESET_BIT", "Reset bit = 0", true, true},
    {"TOGGLE_BIT", "Toggle bit", true, true},
    {"MOMENTARY_BIT", "Momentáneo (1 mientras se pulsa)", true, true},
    {"WRITE_VALUE", "Escribir valor", true, true},
    {"INCREMENT", "Incrementar", true, true},
    {"DECREMENT", "Decrementar", true, true},
    {"CHANGE_SCREEN", "Cambiar pantalla", true, true},
    {"ACK_ALL_ALARMS", "Reconocer todas las alarmas", true, true},
    {"ACK_ALARM", "Reconocer alarma por ID", true, true},
    {"EXPORT_PROFILE", "Exportar CSV / Excel", false, true},
    {"PUSH_CONNECTOR", "Enviar a MySQL / Web", false, true},
    {"APPLY_RECIPE", "Aplicar receta", true, false},
    {"CAPTURE_RECIPE", "Capturar receta", true, false},
    {"LOGIN", "Iniciar sesión", false, false},
    {"LOGOUT", "Cerrar sesión", false, false},
    {"CHANGE_PASSWORD", "Cambiar contraseña", false, false},
    {"OPEN_USER_MANAGER", "Abrir administración de usuarios", true, false},
    {"OPEN_RECIPE_MANAGER", "Abrir gestor de recetas", true, false},
    {"RUN_MACRO", "Ejecutar macro / script", true, false},
    {"OPEN_POPUP", "Abrir pantalla Popup", true, true},
    {"CLOSE_POPUP", "Cerrar Popup actual", true, true},
}};

// The spec of an (already upper-cased) type, or nullptr when it is not an action type.
inline const ActionSpec* find_action_spec(std::string_view type) {
    for (const auto& spec : ACTION_SPECS)
        if (type == spec.type) return &spec;
    return nullptr;
}

struct EventLabel {
    const char* key;
    const char* label;
};

inline constexpr std::array<EventLabel, 3> EVENT_LABELS{{
    {"on_click", "OnClick"},
    {"on_press", "OnPress"},
    {"on_release", "OnRelease"},
}};

}  // namespace orva
