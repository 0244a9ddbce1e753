// The texts that the communication core shows to users and writes to logs, kept in one
// place so that tests compare them byte for byte. They use U+2026 "…", U+00B7 "·" and
// U+2014 "—" as written.
#pragma once
#include <string>

namespace orva::comm_text {

// Device states reported by a worker.
inline constexpr const char* STARTING = "STARTING";
// These are pointers to literals, so compare a state as text (through std::string or strcmp). An
// == between two const char* compares addresses, which may differ for equal text.
inline constexpr const char* CONNECTING = "CONNECTING";
inline constexpr const char* CONNECTED = "CONNECTED";
// The constant's name differs from its text, which is plain "ERROR". The Windows headers define a
// macro called ERROR, which would clash with a constant of that name.
inline constexpr const char* ERROR_STATE = "ERROR";
inline constexpr const char* MISSING_DRIVER = "MISSING_DRIVER";
inline constexpr const char* DISCONNECTED = "DISCONNECTED";
inline constexpr const char* STOPPED = "STOPPED";

// Worker.
inline constexpr const char* CONNECTING_FIRST = "Conectando al dispositivo…";
// The number is printed as given, so the caller decides where counting starts: 3 gives
// "Reintentando conexión · intento 3".
inline std::string connecting_retry(long long attempt) {
    return "Reintentando conexión · intento " + std::to_string(attempt);
}
inline std::string driver_not_registered(const std::string& driver) {
    return "Driver no registrado: " + driver;
}
inline constexpr const char* ACQUISITION_SUBSCRIPTION = "Adquisición: SUBSCRIPTION";
inline constexpr const char* ACQUISITION_POLLING = "Adquisición: POLLING";
// "{error} · nuevo intento en {delay} s"; `delay_text` already has its one decimal.
inline std::string retry_in(const std::string& error, const std::string& delay_text) {
    // The delay arrives as text because std::to_string on a double writes six decimals
    // ("2.000000"). With "Conexión perdida." and "2.0" the result is "Conexión perdida. · nuevo
    // intento en 2.0 s".
    return error + " · nuevo intento en " + delay_text + " s";
}
inline constexpr const char* CONNECTION_LOST = "Conexión perdida.";
inline constexpr const char* NOT_CONFIRMED = "El driver no confirmó conexión.";
inline constexpr const char* LOSS_DETECTED = "Pérdida de comunicación detectada.";
inline constexpr const char* INCOMPLETE_RESPONSE = "Respuesta incompleta del driver.";
inline std::string repeated_transport_failure(long long cycles, const std::string& detail) {
    // The cycle count goes in the middle and the detail ends the line unchanged, so an empty
    // detail leaves the text ending in ": ".
    return "Fallo de transporte repetido (" + std::to_string(cycles) + " ciclos): " + detail;
}
inline constexpr const char* TRANSPORT_ERROR = "Error de transporte";
inline constexpr const char* DRIVER_REPORTED_DISCONNECT = "Driver reportó desconexión.";
inline constexpr const char* UNKNOWN_ERROR = "Error desconocido";

// Driver contract.
inline constexpr const char* CONNECTION_OK = "Conexión correcta";
inline constexpr const char* NOT_CONNECTED = "No conectado";
inline std::string library_missing(const std::string& library, const std::string& failure) {
    return library + " no disponible: " + failure;
}

// Manager.
inline std::string comm_started(long long devices) {
    // "dispositivo(s)" serves singular and plural, so 0, 1 and 5 need no separate wording.
    return "Comunicación iniciada: " + std::to_string(devices) + " dispositivo(s).";
}
inline constexpr const char* COMM_STOPPED = "Comunicación detenida.";
inline constexpr const char* BACKLOG_OVERLOAD =
    "Cola de resultados saturada: se conservan solo los valores más recientes de cada TAG.";
inline std::string backlog_recovered(unsigned long long replaced) {
    return "Cola de resultados normalizada; valores reemplazados: " + std::to_string(replaced) + ".";
}
inline constexpr const char* COMM_NOT_STARTED = "Comunicación Online no iniciada.";
inline std::string no_worker(const std::string& device_id) {
    return "No hay worker para dispositivo " + device_id + ".";
}
// Unlike driver_not_registered(), this carries no driver id, for places where the id is not to be
// shown.
inline constexpr const char* DRIVER_NOT_REGISTERED_SHORT = "Driver no registrado.";
inline std::string status_log_line(const std::string& device_id, const std::string& state,
                                   const std::string& message) {
    // "DEV_1", "STOPPED" and an empty message give "DEV_1: STOPPED — ", since the separator is
    // written even when nothing follows it.
    return device_id + ": " + state + " — " + message;
}
// Reasons given to a pending write that its worker will never answer.
inline constexpr const char* WRITE_DROPPED_STOP = "Escritura descartada: comunicación detenida.";
inline constexpr const char* WRITE_DROPPED_TAG = "Escritura descartada: el TAG ya no pertenece al dispositivo.";
inline std::string write_timed_out(const std::string& seconds_text) {
    // The unit is added here, so pass "5" and not "5 s".
    return "Escritura descartada: sin respuesta del dispositivo en " + seconds_text + " s.";
}

}  // namespace orva::comm_text
