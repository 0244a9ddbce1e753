// What the S7 driver's browse and S7-200 memory scanner work with: the scan areas, the
// options of the probe and the scan, and the progress callback. The operations themselves
// are members of SiemensS7Driver (s7_driver.h), implemented in s7_browse.cpp.
//
// For the scanner dialog: build a driver per task on a background thread, connect(),
// prepare_scan_connection(), then probe_memory_limit() or scan_memory(), and disconnect()
// on that same thread at the end. To stop a task, throw from `progress` (the error ends
// the task and reaches the caller), or call request_abort() from any thread: the task's
// next step fails at once, waits between samples end early, and the task thread then
// disconnects.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comm/drivers/s7_address.h"

namespace orva {

// Called on the task's thread with a fraction 0..1 after each chunk; may throw to stop.
using S7ScanProgress = std::function<void(double fraction)>;

// One memory area of the scanner: "V", "M", "AI" or "AQ".
struct S7ScanArea {
    const char* code;          // "V"
    const char* root_label;    // "V memory S7-200"
    const char* bit_letter;    // "V" / "M"; empty: no bit candidates
    const char* word_prefix;   // "VW"
    const char* dword_prefix;  // "VD"
    bool writable;             // whether its candidates may be written
    bool extra_reconnect;      // its resilient reads may use the one extra full reconnect
};

// The area of an upper-cased code, or null.
const S7ScanArea* s7_scan_area(const std::string& code);
// The template record of the area's reads at `byte_offset` (type "BYTE").
S7Address s7_scan_template(const S7ScanArea& area, int byte_offset);

// The end limits the scanner dialog uses for range detection.
inline constexpr int S7_SCAN_LIMIT_VM = 65536;     // "V", "M"
inline constexpr int S7_SCAN_LIMIT_ANALOG = 4096;  // "AI", "AQ"

struct S7ProbeOptions {
    std::string area = "V";
    std::int64_t start = 0;
    std::int64_t max_end = 65536;
    std::int64_t chunk_bytes = 256;
    S7ScanProgress progress;
};

struct S7ScanOptions {
    std::string area = "V";
    std::int64_t start = 0;
    std::int64_t end = 2048;
    std::int64_t samples = 4;
    std::int64_t interval_ms = 250;
    bool include_changed = true;
    bool include_nonzero = true;
    bool include_bits = true;
    bool show_all = false;
    std::int64_t max_candidates = 1200;
    std::int64_t chunk_bytes = 64;
    S7ScanProgress progress;
    bool auto_clamp = true;
};

// Texts of the scan results.
inline constexpr const char* S7_SCAN_BITS_GROUP = "Bits con evidencia";
inline constexpr const char* S7_SCAN_NUMERIC_GROUP = "Memorias numéricas / analógicas candidatas";
inline constexpr const char* S7_ACTIVITY_CHANGED = "CAMBIA";
inline constexpr const char* S7_ACTIVITY_NONZERO = "NO CERO";
inline constexpr const char* S7_ACTIVITY_NONE = "SIN ACTIVIDAD";

// A REAL read from memory worth proposing: finite, and 0 or of magnitude 1e-30..1e12.
bool s7_real_plausible(double value);

}  // namespace orva
