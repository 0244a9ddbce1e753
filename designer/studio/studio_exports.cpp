// The studio's project exports: the engineering backup ZIP, the TAG list CSV and the
// configuration JSON.
//
// Backup archive (deflate level 9), entries in order:
//   <document file name>  the saved project document, byte for byte
//   "manifest.json"       sorted keys, 2-space indent, raw UTF-8, no final line feed:
//                         created_at, device_count, format "ORVA-HMI-PROJECT-BACKUP",
//                         project_file, project_name, project_sha256, ruzi_version,
//                         screen_count, tag_count (runtime tag count), version 1
//   "LEER.txt"            three lines ending in "\n"; the last "SHA-256: <digest>"
// TAG list: UTF-8 with BOM, ";" separated, CR LF, quoted only when needed; columns
//   Nombre, Tipo, Driver, Dispositivo, Dirección, Polling_ms, Write (Sí/No), Descripción,
//   Valor, Calidad; one row per tag in case-insensitive name order.
// Configuration: the project document with keys sorted at every level, 2-space indent,
//   raw UTF-8, no final line feed; secrets (passwords and their hashes and salts, tokens,
//   API keys, device credentials) written as "***". The backup keeps them: mode 0600.
// Every file is written through a temporary beside it, so a failed export leaves what was
// at the destination before.
#include <QFileInfo>
#include <QStatusBar>

#include <algorithm>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/digest.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/studio/galleries/export_center_dialog.h"
#include "designer/studio/studio_dialogs.h"
#include "designer/studio/studio_window.h"
#include "stage4/tabular_writers.h"
#include "stage7/package_archive.h"
#include "stage7/runtime_package.h"

namespace orva {
namespace {

constexpr int STATUS_EXPORT_MS = 7000;

// `path` with its extension replaced by (or given) `extension` (".zip"), unless it already
// has it in any case.
QString force_extension(const QString& path, const QString& extension) {
    if (path.endsWith(extension, Qt::CaseInsensitive)) return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    return stem + extension;
}

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The TAG list's columns in order, each with the tag record's key it shows.
constexpr std::pair<const char*, const char*> TAG_COLUMNS[] = {
    {"Nombre", "name"},        {"Tipo", "type"},          {"Driver", "driver"},
    {"Dispositivo", "device_id"}, {"Dirección", "address"}, {"Polling_ms", "poll_ms"},
    {"Write", "writable"},     {"Descripción", "description"}, {"Valor", "value"},
    {"Calidad", "quality"}};

std::string tag_cell(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? std::string() : sheet_cell_text(*it);
}

}  // namespace

void StudioWindow::open_export_center() {
    ExportCenterDialog dialog(this);
    if (studio_dialogs().run(QStringLiteral("ExportCenterDialog"), dialog) != QDialog::Accepted) return;
    if (dialog.action == QLatin1String("backup")) export_project_backup();
    else if (dialog.action == QLatin1String("tags_csv")) export_tags_definition_csv();
    else if (dialog.action == QLatin1String("config_json")) export_project_json();
    else if (dialog.action == QLatin1String("runtime")) publish_runtime_package();
    else if (dialog.action == QLatin1String("data")) open_export_profiles();
}

std::optional<QString> StudioWindow::_prepare_project_export() {
    save_current_screen();
    QString path;
    if (project->current_file) {
        path = QString::fromStdString(*project->current_file);
    } else {
        path = ui_prompts().save_file(this, QStringLiteral("Guardar proyecto antes de exportar"),
                                      QStringLiteral("Proyecto.ruzi"), QStringLiteral("ORVA HMI (*.ruzi)"));
        if (path.isEmpty()) return std::nullopt;
    }
    try {
        path = QString::fromStdString(project->save(path.toStdString()));
    } catch (const std::exception& e) {
        ui_prompts().critical(this, QStringLiteral("Exportar"), error_text(e));
        return std::nullopt;
    }
    dirty = false;
    update_title();
    _remember_project(path);
    return path;
}

void StudioWindow::export_project_backup() {
    const std::optional<QString> document = _prepare_project_export();
    if (!document) return;
    const QFileInfo info(*document);
    QString destination = ui_prompts().save_file(this, QStringLiteral("Exportar respaldo completo"),
                                                 info.completeBaseName() + QStringLiteral(".zip"),
                                                 QStringLiteral("ZIP (*.zip)"));
    if (destination.isEmpty()) return;
    destination = force_extension(destination, QStringLiteral(".zip"));
    try {
        const std::string bytes = read_file_checked(document->toStdString());
        const std::string digest = sha256_hex(bytes);
        Json manifest = Json::object();
        manifest["format"] = "ORVA-HMI-PROJECT-BACKUP";
        manifest["version"] = 1;
        manifest["project_name"] = project->name;
        manifest["project_file"] = info.fileName().toStdString();
        manifest["project_sha256"] = digest;
        manifest["ruzi_version"] = HmiProject::VERSION;
        manifest["created_at"] = utc_now_iso_z();
        manifest["screen_count"] = static_cast<std::int64_t>(project->screens.size());
        manifest["device_count"] = static_cast<std::int64_t>(project->devices.size());
        manifest["tag_count"] = runtime_tag_count(*project);
        JsonWriteOptions sorted;
        sorted.sort_keys = true;
        const std::string manifest_text = write_json(manifest, sorted);
        const std::string readme = "Respaldo de ingeniería ORVA HMI Studio.\n"
                                   "El archivo .ruzi es la fuente editable.\n"
                                   "SHA-256: " + digest + "\n";
        const std::string archive = write_package_archive(
            {{info.fileName().toStdString(), bytes}, {"manifest.json", manifest_text}, {"LEER.txt", readme}});
        // The document's exact bytes hold every credential: for the owner only.
        AtomicWriteOptions owner_only;
        owner_only.owner_only = true;
        atomic_write_file(destination.toStdString(), archive, owner_only);
    } catch (const std::exception& e) {
        ui_prompts().critical(this, QStringLiteral("Exportar respaldo"), error_text(e));
        return;
    }
    statusBar()->showMessage(QStringLiteral("Respaldo exportado: ") + destination, STATUS_EXPORT_MS);
    ui_prompts().information(this, QStringLiteral("Exportar respaldo"),
                             QStringLiteral("Respaldo creado correctamente:\n\n") + destination);
}

void StudioWindow::export_tags_definition_csv() {
    save_current_screen();
    QString destination = ui_prompts().save_file(this, QStringLiteral("Exportar lista de TAGs"),
                                                 QString::fromStdString(project->name) + QStringLiteral("_TAGs.csv"),
                                                 QStringLiteral("CSV (*.csv)"));
    if (destination.isEmpty()) return;
    destination = force_extension(destination, QStringLiteral(".csv"));
    try {
        std::vector<std::pair<std::string, std::string>> order;  // (folded name, name)
        tags->for_each_tag([&](const std::string& name, const Json&) { order.emplace_back(to_lower(name), name); });
        std::stable_sort(order.begin(), order.end());
        std::vector<Json> rows;
        rows.reserve(order.size());
        for (const auto& [folded, name] : order) {
            const Json& record = tags->meta(name);
            Json row = Json::object();
            for (const auto& [column, key] : TAG_COLUMNS) row[column] = tag_cell(record, key);
            row["Nombre"] = name;
            row["Write"] = truthy(record.value("writable", Json(false))) ? "Sí" : "No";
            const auto value = record.find("value");
            row["Valor"] = value == record.end()       ? std::string()
                           : value->is_boolean()       ? std::string(value->get<bool>() ? "1" : "0")
                                                       : sheet_cell_text(*value);
            rows.push_back(std::move(row));
        }
        if (rows.empty()) {
            // The writer takes its header from the rows: an empty table writes the header row
            // by the same record rule.
            Json header = Json::object();
            for (const auto& [column, key] : TAG_COLUMNS) header[column] = column;
            std::vector<std::string> columns;
            for (const auto& [column, key] : TAG_COLUMNS) columns.emplace_back(column);
            atomic_write_file(destination.toStdString(), "\xEF\xBB\xBF" + csv_records({header}, columns, ";"));
        } else {
            write_csv_file(destination.toStdString(), rows, ";", true);
        }
    } catch (const std::exception& e) {
        ui_prompts().critical(this, QStringLiteral("Exportar TAGs"), error_text(e));
        return;
    }
    statusBar()->showMessage(QStringLiteral("TAGs exportados: ") + destination, STATUS_EXPORT_MS);
}

void StudioWindow::export_project_json() {
    save_current_screen();
    QString destination = ui_prompts().save_file(this, QStringLiteral("Exportar configuración JSON"),
                                                 QString::fromStdString(project->name) + QStringLiteral("_config.json"),
                                                 QStringLiteral("JSON (*.json)"));
    if (destination.isEmpty()) return;
    destination = force_extension(destination, QStringLiteral(".json"));
    try {
        JsonWriteOptions sorted;
        sorted.sort_keys = true;
        atomic_write_file(destination.toStdString(), write_json(redact_params(project->to_dict()), sorted));
    } catch (const std::exception& e) {
        ui_prompts().critical(this, QStringLiteral("Exportar JSON"), error_text(e));
        return;
    }
    statusBar()->showMessage(QStringLiteral("Configuración exportada: ") + destination, STATUS_EXPORT_MS);
}

}  // namespace orva
