// The audit trail of a project: operator actions, changes of selected tags, security
// events and system messages recorded as chained audit events in the data-services
// database, following the project's audit settings; the operator gate of a full FDA trail;
// the size and event limits (CYCLIC trims the oldest events, FDA refuses new ones); the
// capacity warning; queries, integrity checks and CSV/XLSX exports. Also the audit action
// table and the audit settings record. Main thread only.
//
// The event count and size estimate are running totals: taken from the database once,
// kept up to date by this engine's own appends, and taken again after a trim or when the
// file shows another writer (PRAGMA data_version, or the lowest or highest id moved).
#pragma once
#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"
#include "stage4/stage4_storage.h"

namespace orva {

struct AuditActionLabel {
    const char* key;
    const char* label;
};

// The action keys with their labels, in the order the audit dialog offers them.
inline constexpr std::array<AuditActionLabel, 80> AUDIT_ACTION_LABELS{{
    {"ACK_ALL_ALARMS", "Reconocer todas las alarmas"},
    {"ACK_ALARM", "Reconocer alarma seleccionada"},
    {"ACK_VISIBLE_ALARMS", "Reconocer alarmas visibles"},
    {"BACKUP_DATABASE", "Respaldar base de datos"},
    {"CHANGE_ACTIVE_CONTROLLERS", "Cambiar controladores activos"},
    {"CLEAR_ALL_ALARMS", "Borrar todas las alarmas"},
    {"CLEAR_DATA_LOGGER", "Borrar Data Logger"},
    {"CLEAR_NON_VOLATILE", "Borrar valores no volátiles"},
    {"CLEAR_VISIBLE_ALARMS", "Borrar alarmas visibles"},
    {"COPY_DEBUG_LOG_USB", "Copiar Debug Log a USB"},
    {"DATABASE_CLEANUP", "Limpieza de base de datos"},
    {"DATABASE_EXPORT", "Exportar base de datos"},
    {"DELETE_RECIPE", "Eliminar receta"},
    {"DECREMENT", "Decrementar analógico"},
    {"DISABLE_DEBUG_LOGGER", "Deshabilitar Debug Logger"},
    {"EMAIL_CONFIGURATION", "Configuración de e-mail"},
    {"ENABLE_DEBUG_LOGGER", "Habilitar Debug Logger"},
    {"ENABLE_DISABLE_ALARMS", "Habilitar/Deshabilitar alarmas"},
    {"END_OFFLINE_RECIPE_EDIT", "Finalizar edición offline de receta"},
    {"EXPORT_RECIPE", "Exportar receta"},
    {"EXPORT_USER_ACCOUNTS", "Exportar cuentas de usuario"},
    {"GENERATE_REPORT", "Generar reporte"},
    {"IMPORT_RECIPE", "Importar receta"},
    {"IMPORT_USER_ACCOUNTS", "Importar cuentas de usuario"},
    {"INCREMENT", "Incrementar analógico"},
    {"LOGIN", "Iniciar sesión"},
    {"LOG_ONCE", "Registrar una vez"},
    {"LOGOUT", "Cerrar sesión"},
    {"OPEN_ADDRESS_BOOK", "Abrir libreta de direcciones"},
    {"OPEN_ROUTES_CONFIGURATION", "Abrir configuración de rutas"},
    {"PAN_DOWN", "Pan abajo"},
    {"PAN_LEFT", "Pan izquierda"},
    {"PAN_RIGHT", "Pan derecha"},
    {"PAN_UP", "Pan arriba"},
    {"PRINT_SCREEN", "Imprimir pantalla"},
    {"RESTORE_DATABASE", "Restaurar base de datos"},
    {"RUN", "Ejecutar"},
    {"RUN_MACRO", "Ejecutar script/macro"},
    {"SAVE_RECIPE", "Guardar receta"},
    {"WRITE_VALUE", "Set Analog / escribir valor"},
    {"SET_DATE_TIME", "Cambiar fecha y hora"},
    {"SET_LANGUAGE", "Cambiar idioma"},
    {"SET_STRING", "Escribir cadena"},
    {"SET_BIT", "Set Tag / bit = 1"},
    {"RESET_BIT", "Reset Tag / bit = 0"},
    {"SET_TIME_ZONE", "Cambiar zona horaria/región"},
    {"SHOW_BACKLIGHT_SETTINGS", "Mostrar ajustes de retroiluminación"},
    {"SHOW_IP_SETTINGS", "Mostrar ajustes IP"},
    {"SHOW_NEXT_SCREEN", "Mostrar pantalla siguiente"},
    {"SHOW_PREVIOUS_SCREEN", "Mostrar pantalla anterior"},
    {"CHANGE_SCREEN", "Mostrar pantalla"},
    {"SHOW_UNIT_CONVERSION", "Mostrar conversión de unidades"},
    {"OPEN_USER_MANAGER", "Mostrar administración de usuarios"},
    {"START_LOGGING", "Iniciar logging"},
    {"START_OFFLINE_RECIPE_EDIT", "Iniciar edición offline de receta"},
    {"STOP_LOGGING", "Detener logging"},
    {"STORAGE_DEVICE_DETECTION", "Detección de almacenamiento"},
    {"TREND_VIEWER_HISTORY", "Historial de Trend Viewer"},
    {"TOGGLE_BIT", "Toggle Tag"},
    {"ZOOM_IN", "Zoom in"},
    {"ZOOM_OUT", "Zoom out"},
    {"MOMENTARY_BIT", "Bit momentáneo"},
    {"EXPORT_PROFILE", "Exportar perfil CSV/Excel"},
    {"PUSH_CONNECTOR", "Enviar a MySQL/Web"},
    {"DATA_CONNECTOR_SEND", "Entrega de conector de datos"},
    {"APPLY_RECIPE", "Aplicar receta"},
    {"CAPTURE_RECIPE", "Capturar receta"},
    {"PASSWORD_CHANGE", "Cambio de contraseña"},
    {"CHANGE_PASSWORD", "Cambio de contraseña"},
    {"ACCESS_DENIED", "Acceso denegado"},
    {"LOGIN_FAILED", "Inicio de sesión fallido"},
    {"SECURITY_CONFIG_CHANGE", "Cambio de configuración de seguridad"},
    {"RECIPE_EDIT", "Editar receta"},
    {"OPEN_RECIPE_MANAGER", "Abrir gestor de recetas"},
    {"OPEN_POPUP", "Abrir popup"},
    {"CLOSE_POPUP", "Cerrar popup"},
    {"TAG_CHANGE", "Cambio de TAG por operador"},
    {"SET_STRING_DIRECT", "Entrada de texto"},
    {"SET_ANALOG_DIRECT", "Entrada analógica"},
    {"TOGGLE_TAG_DIRECT", "Toggle directo"},
}};

// Recorded whenever the trail is enabled, whatever the selection.
inline constexpr std::array<const char*, 6> SECURITY_AUDIT_ACTIONS{
    {"LOGIN", "LOGOUT", "LOGIN_FAILED", "ACCESS_DENIED", "PASSWORD_CHANGE", "SECURITY_CONFIG_CHANGE"}};

// {enabled false, strategy "CYCLIC", max_size_mb 10.0, warning_percent 80, max_events
// 50000, strict_fda_block true, log_all_actions false, actions [], logged_tags {},
// storage_mode "LOCAL"}.
Json default_audit_settings();
// The defaults overlaid by the record (null: none), each key normalised; other keys kept.
Json normalize_audit_settings(const Json& settings);

class AuditTrailEngine : public QObject, public AuditSource {
    Q_OBJECT
public:
    static constexpr std::int64_t MIN_MAX_BYTES = 262144;
    static constexpr std::size_t DESCRIPTION_CHARS = 255;

    // `storage` null: events are emitted, never stored, and no limit applies.
    explicit AuditTrailEngine(Stage4Storage* storage = nullptr, const Json& settings = nullptr,
                              QObject* parent = nullptr);

    void configure(const Json& settings);
    const Json& settings() const { return settings_; }
    const std::string& session_id() const { return session_id_; }
    bool is_full() const { return full_; }
    std::int64_t max_bytes() const;

    // {enabled, strategy, count, used_bytes, max_bytes, usage_percent, warning, full,
    //  integrity_ok, integrity_checked (events verified; 0 when not verified), integrity_message}.
    // `incremental`: the check walks only events newer than the last verified one (kept in
    // memory; configure, a break or a trim start over). verify_integrity() always walks all.
    Json status(bool verify_integrity = false, bool incremental = false);

    bool can_execute_operator_action() override;
    bool should_log_action(const std::string& action_type);
    bool should_log_tag(const std::string& tag);

    // True when recorded. Database errors are logged with the event and raised.
    bool record_action(const AuditAction& action) override;
    bool record_tag_change(const AuditTagChange& change) override;
    bool record_message(const std::string& message, const std::string& user_name = "SYSTEM",
                        const std::string& category = "SYSTEM", const Json& details = nullptr);

    // Stored events, newest first; `filters` holds the optional keys text, user_name,
    // action_type, tag, success, start_epoch, end_epoch, source, category.
    std::vector<Json> query(int limit, const Json& filters) override;
    AuditChainCheck verify_integrity();
    // Export rows of 17 columns, oldest first.
    std::vector<Json> audit_csv_rows(int limit = 50000, const Json& filters = nullptr);
    std::string export_csv(const std::string& path, int limit = 500000, const Json& filters = nullptr);
    std::string export_xlsx(const std::string& path, int limit = 500000, const Json& filters = nullptr);
    std::string export_file(const std::string& path, const std::string& format = "CSV", int limit = 500000,
                            const Json& filters = nullptr);

    static AuditHistoryQuery history_query(int limit, const Json& filters);

Q_SIGNALS:
    void changed();
    void event_added(const orva::Json& event);
    void limit_reached(const QString& message);
    void capacity_warning(const QString& message, int usage_percent);

private:
    // Row count and size estimate, kept between calls: the engine's own appends and another
    // writer's newer rows are added; a trim or any other change recounts.
    struct Totals {
        bool valid = false;
        std::int64_t data_version = 0;
        Json min_id;
        Json max_id;
        std::int64_t count = 0;
        std::int64_t bytes = 0;
    };
    bool enabled() const;
    bool cloud_only() const;
    bool stores_locally() const;
    const Totals& totals();
    Json id_span(Json* min_id);
    void check_warning();
    bool maintain_limits();
    Json new_event(const std::string& source, const std::string& category, const std::string& user,
                   const std::string& action_type, const std::string& description);
    bool persist(Json event);
    int usage_percent(std::int64_t used);

    QPointer<Stage4Storage> storage_;
    Json settings_;
    bool full_ = false;
    bool warned_ = false;
    std::string session_id_;
    Totals totals_;
    std::optional<AuditChainCursor> chain_cursor_;
};

}  // namespace orva
