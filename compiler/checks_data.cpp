// Passes 7 to 11: alarm definitions, historised tags, the audit trail settings, export
// profiles and data connectors, read from the stored lists as they are (not normalised).
#include <string>
#include <unordered_set>

#include "compiler/pass_support.h"
#include "compiler/project_compiler.h"
#include "compiler/vocabulary.h"
#include "core/base/coerce.h"

namespace orva {

using namespace compile_detail;
using vocabulary::contains;

namespace {

// The first non-empty of the record's name and id, else `fallback`.
std::string label_of(const Json& record, const std::string& id, const std::string& fallback = {}) {
    // An alarm with an empty name and id "A7" is labelled "A7". With both empty, the alarm pass
    // falls back to the row index, while exports and connectors pass no fallback, so their
    // location ends in the slash.
    std::string name = text_of(record, "name");
    if (!name.empty()) return name;
    return id.empty() ? fallback : id;
}

// Searching backwards from position 0 can match at index 0 alone, so the rest of the text is not
// scanned. The comparison is case-sensitive.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Walks the rows once and fills the id set on the way, so the first row with an id keeps it and
// later repeats are reported. The checks do not depend on one another: one alarm can yield several
// codes.
void ProjectCompiler::_check_alarms() {
    const auto& known = known_tags();
    std::unordered_set<std::string> ids;
    const Json& alarms = list_at(payload_, "alarms", "alarms");
    for (std::size_t i = 0; i < alarms.size(); ++i) {
        const Json& alarm = as_map(alarms[i], "alarms/" + std::to_string(i));
        const std::string aid = text_of(alarm, "alarm_id");
        // The index fallback keeps unnamed alarms apart in the messages: the third row with
        // neither name nor id becomes "Alarma/2".
        const std::string L = "Alarma/" + label_of(alarm, aid, std::to_string(i));
        // An empty id is reported here and stays out of the set, so two alarms without ids give
        // L001 twice and no L002.
        if (aid.empty()) report("L001", L, "Alarma sin ID.");
        else if (!ids.insert(aid).second) report("L002", L, "Alarm ID duplicado: " + aid);
        const std::string tag = text_of(alarm, "tag");
        if (!known.count(tag)) report("L003", L, "TAG de alarma '" + tag + "' no existe.");
        const std::string condition = to_upper(text_of(alarm, "condition"));
        if (!contains(vocabulary::ALARM_CONDITIONS, condition))
            report("L004", L, "Condición de alarma inválida: " + condition);
        const std::string priority = to_upper(text_of(alarm, "priority"));
        if (!contains(vocabulary::ALARM_PRIORITIES, priority))
            report("L005", L, "Prioridad inválida: " + priority);
    }
}

// Historised tags are stored as an object keyed by tag name. A name can therefore occur once at
// most, which is why this pass keeps no set of seen ids.
void ProjectCompiler::_check_historian() {
    const auto& known = known_tags();
    const Json& tags = map_at(map_at(payload_, "historian", "historian"), "tags", "historian/tags");
    for (const auto& entry : tags.items()) {
        const std::string& tag = entry.key();
        const Json& settings = as_map(entry.value(), "historian/tags/" + tag);
        const std::string L = "Historian/" + tag;
        if (!known.count(tag)) report("H001", L, "TAG historizado no existe.");
        // A missing mode counts as PERIODIC and passes. Upper-casing first lets "on_change" match
        // as well.
        const std::string mode = to_upper(text_of(settings, "mode", "PERIODIC"));
        if (mode != "PERIODIC" && mode != "ON_CHANGE") report("H002", L, "Modo de historiador inválido: " + mode);
        const Json* sample = field(settings, "sample_ms");
        // A missing period becomes 1000 ms and passes. An empty optional therefore means that a
        // value is stored but could not be read as a whole number.
        const auto sample_ms = sample ? whole_saturating(*sample) : std::optional<std::int64_t>(1000);
        // The empty case must be tested before the value is dereferenced. A period of 50 passes
        // and 49 gives H003.
        if (!sample_ms) report("H004", L, "Periodo de historiador inválido.");
        else if (*sample_ms < 50) report("H003", L, "Muestreo histórico menor a 50 ms.");
    }
}

void ProjectCompiler::_check_audit() {
    const auto& known = known_tags();
    const Json& audit = map_at(payload_, "audit_trail", "audit_trail");
    // The block is optional; without it no tag name is checked, but the actions below still are.
    if (const Json* logged = field(audit, "logged_tags")) {
        std::vector<std::string> tags;
        // Two stored shapes are accepted: {"T1": ...} and ["T1"] both yield the name "T1". In the
        // object form the values are not looked at.
        if (logged->is_object())
            for (const auto& entry : logged->items()) tags.push_back(entry.key());
        else
            for (const Json& entry : as_list(*logged, "audit_trail/logged_tags")) tags.push_back(to_text(entry));
        // Collecting the names first lets both shapes share one lookup. An unknown name listed
        // twice is reported twice.
        for (const std::string& tag : tags)
            if (!known.count(tag)) report("U001", "Audit Trail/" + tag, "TAG configurado en Audit Trail no existe.");
    }
    for (const Json& entry : list_at(audit, "actions", "audit_trail/actions")) {
        const std::string action = to_text(entry);
        // Upper-casing serves the lookup alone; the message shows the action as it was stored.
        if (!contains(vocabulary::KNOWN_ACTIONS, to_upper(action)))
            report("U002", "Audit Trail", "Acción auditada desconocida: " + action);
    }
}

// Format, trigger and destination have defaults, so a profile that omits them is checked as CSV,
// ACTION and PROJECT_EXPORTS. The source has no default and must be given.
void ProjectCompiler::_check_exports() {
    const auto& known = known_tags();
    std::unordered_set<std::string> ids;
    const Json& profiles = list_at(payload_, "exports", "exports");
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const std::string at = "exports/" + std::to_string(i);
        const Json& profile = as_map(profiles[i], at);
        const std::string pid = text_of(profile, "profile_id");
        const std::string L = "Exportación/" + label_of(profile, pid);
        if (pid.empty()) report("E001", L, "Perfil de exportación sin ID.");
        else if (!ids.insert(pid).second) report("E002", L, "Profile ID duplicado: " + pid);
        const std::string source = to_upper(text_of(profile, "source"));
        if (!contains(vocabulary::EXPORT_SOURCES, source)) report("E003", L, "Fuente de exportación inválida: " + source);
        const std::string format = to_upper(text_of(profile, "format", "CSV"));
        if (!contains(vocabulary::EXPORT_FORMATS, format)) report("E004", L, "Formato de exportación inválido: " + format);
        const std::string trigger = to_upper(text_of(profile, "trigger", "ACTION"));
        if (!contains(vocabulary::EXPORT_TRIGGERS, trigger)) report("E005", L, "Disparo inválido: " + trigger);
        // The trigger tag matters for TAG_CHANGE alone; one left behind under another trigger is
        // ignored.
        if (trigger == "TAG_CHANGE") {
            const std::string tag = text_of(profile, "trigger_tag");
            if (!known.count(tag)) report("E006", L, "TAG de disparo '" + tag + "' no existe.");
        }
        for (const Json& entry : list_at(profile, "tags", at + "/tags")) {
            const std::string tag = to_text(entry);
            if (!known.count(tag)) report("E007", L, "TAG de exportación '" + tag + "' no existe.");
        }
        const std::string destination = to_upper(text_of(profile, "destination", "PROJECT_EXPORTS"));
        if (!contains(vocabulary::EXPORT_DESTINATIONS, destination))
            report("E008", L, "Destino inválido: " + destination);
        // Just the two fixed destinations need a path. It is trimmed first, so a path made of
        // blanks counts as none.
        if ((destination == "FIXED_DIRECTORY" || destination == "FIXED_FILE") && trimmed_of(profile, "path").empty())
            report("E009", L, "Destino fijo sin ruta configurada.");
    }
}

// Runs the checks shared by all connectors first, then those that depend on the kind. A new check
// that applies to every kind belongs above the `continue`, or connectors with an invalid kind will
// miss it.
void ProjectCompiler::_check_connectors() {
    const auto& known = known_tags();
    std::unordered_set<std::string> ids;
    const Json& connectors = list_at(payload_, "data_connectors", "data_connectors");
    for (std::size_t i = 0; i < connectors.size(); ++i) {
        const std::string at = "data_connectors/" + std::to_string(i);
        const Json& connector = as_map(connectors[i], at);
        const std::string cid = text_of(connector, "connector_id");
        const std::string L = "Conector/" + label_of(connector, cid);
        if (cid.empty()) report("C001", L, "Conector sin ID.");
        else if (!ids.insert(cid).second) report("C002", L, "Connector ID duplicado: " + cid);
        const std::string kind = to_upper(text_of(connector, "kind", "HTTP"));
        // The result is kept because the source, trigger and tag checks still run for an invalid
        // kind, and it is needed again after them.
        const bool kind_ok = contains(vocabulary::CONNECTOR_KINDS, kind);
        if (!kind_ok) report("C003", L, "Tipo de conector inválido: " + kind);
        const std::string source = to_upper(text_of(connector, "source", "CURRENT_TAGS"));
        if (!contains(vocabulary::CONNECTOR_SOURCES, source)) report("C011", L, "Fuente de conector inválida: " + source);
        const std::string trigger = to_upper(text_of(connector, "trigger", "INTERVAL"));
        if (!contains(vocabulary::CONNECTOR_TRIGGERS, trigger)) report("C004", L, "Disparo inválido: " + trigger);
        if (trigger == "TAG_CHANGE") {
            const std::string tag = text_of(connector, "trigger_tag");
            if (!known.count(tag)) report("C005", L, "TAG de disparo '" + tag + "' no existe.");
        }
        for (const Json& entry : list_at(connector, "tags", at + "/tags")) {
            const std::string tag = to_text(entry);
            if (!known.count(tag)) report("C006", L, "TAG '" + tag + "' no existe.");
        }
        // The else branch below takes any kind that is not HTTP. Without this exit an unrecognised
        // kind, already reported as C003, would also collect messages about MySQL settings.
        if (!kind_ok) continue;
        if (kind == "HTTP") {
            const std::string url = text_of(connector, "url");
            // The scheme must be the very start of the text and in lower case, so a url with a
            // leading blank is reported, as is an empty one.
            if (!starts_with(url, "http://") && !starts_with(url, "https://"))
                report("C007", L, "URL HTTP/HTTPS inválida o vacía.");
        } else {
            // Host, database and user are tested separately, so a connector with none of them gets
            // three reports at once.
            if (trimmed_of(connector, "host").empty()) report("C008", L, "MySQL sin host.");
            if (trimmed_of(connector, "database").empty()) report("C009", L, "MySQL sin base de datos.");
            if (trimmed_of(connector, "username").empty()) report("C010", L, "MySQL sin usuario configurado.");
        }
    }
}

}  // namespace orva
