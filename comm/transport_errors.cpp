/*
 * Decides from the wording of an error whether a link has failed, by looking for fixed English and
 * Spanish fragments, and lets a caller add one of those fragments to a text that has none. Both
 * functions rest on the same list, so whatever mark_transport returns is recognised by
 * is_transport_error.
 */
#include "comm/transport_errors.h"

#include <QString>

#include <array>

#include "core/base/strings.h"

namespace orva {

namespace {

// Substrings that mark an error text as a transport failure (compared in lower case).
constexpr std::array<const char*, 38> kMarkers = {
    "timeout", "timed out", "no response", "no respondió", "not connected", "disconnected",
    "desconect", "connection", "socket", "broken pipe", "reset by peer", "forcibly closed",
    "network is unreachable", "host is unreachable", "eof", "i/o error", "ioerror",
    "input/output", "clearcommerror", "permissionerror", "device reports readiness",
    "port is closed", "serialexception", "write failed", "read failed",
    "respuesta incompleta del driver", "incomplete driver response", "remote host closed",
    "connection aborted", "connection refused", "winerror 10051", "winerror 10053",
    "winerror 10054", "winerror 10060", "winerror 10061", "winerror 10065",
    "se ha forzado la interrupción", "conexión existente por el host remoto",
};

}  // namespace

bool is_transport_error(std::string_view error_text) {
    if (error_text.empty()) return false;
    // Unicode-aware case mapping, so "NO RESPONDIÓ" matches too.
    const std::string text = u8(qs(error_text).trimmed().toLower());
    if (text.empty()) return false;
    // The text is lower-cased by now, so a marker containing a capital letter would not match.
    for (const char* marker : kMarkers) {
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

// Marking twice changes nothing more: "bad frame" becomes "bad frame (i/o error)", which then
// passes the first test and is returned as it is.
std::string mark_transport(std::string_view error_text) {
    if (is_transport_error(error_text)) return std::string(error_text);
    std::string out(error_text);
    out += out.empty() ? "i/o error" : " (i/o error)";
    return out;
}

}  // namespace orva
