// The project document ".ruzi": the in-memory blocks of one project (ProjectData) and the
// reading, checking, repairing and writing of the document that stores them. HmiProject
// (core/hmi_project.h) owns one ProjectData and adds the tag table, the file operations
// and the editing operations. The format is described in project_document.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "comm/model/device_config.h"
#include "core/base/json.h"
#include "core/ordered_map.h"
#include "core/screen.h"

namespace orva {

class TagStore;

inline constexpr const char* RUZI_FORMAT = "ORVA-RUZI";
inline constexpr int RUZI_VERSION = 21;

// Every block of a project except the tag table. A default-built value is the blank project:
// "Proyecto HMI", display 1280 x 720, one screen "Principal", every block at its default.
struct ProjectData {
    ProjectData();

    std::string name;
    Json metadata;          // project_code, company, author, description (text)
    Json display_settings;  // {width, height}
    OrderedMap<Screen> screens;
    OrderedMap<DeviceConfig> devices;
    Json resources;         // free map
    Json runtime_settings;
    Json alarms;            // list, kept as stored
    Json historian_tags;    // tag name -> historian configuration
    Json stage4_settings;   // {alarm_history_limit, historian_enabled, ...}
    Json audit_settings;
    Json export_profiles;   // list
    Json data_connectors;   // list
    Json security_settings;
    Json recipe_settings;
    Json recipes;
    Json stage6_settings;
    Json calculated_tags;
    Json macros;
    Json faceplates;
    Json smart_connections;
    Json popup_settings;    // screen name -> {enabled, modal, always_on_top, window_width, window_height}
    Json scheduler_settings;
    Json schedules;
    Json function_keys;
    Json release_settings;
};

// Raises ValueError with the document's header message when `document` is not a project
// document this program reads (format, version 1..21, a non-empty "screens" map).
void check_ruzi_header(const Json& document);

// Builds every block from a document: header check, each block through its record type
// or normaliser, the display size inferred when the document has none, the identity
// repair and the release settings. `default_name` names a document without a project name.
// Raises on the first fault; the tags are not read here (the caller loads "tags").
ProjectData read_project_document(const Json& document, const std::string& default_name);
// The same, taking the screens' object lists and pictures out of the document.
ProjectData read_project_document(Json&& document, const std::string& default_name);
// Raises what read_project_document would raise for `document`, without copying the
// screens' object lists and pictures (nothing in them can fail the read).
void check_project_document(const Json& document);

// The document of the blocks and the tag table's rows (calculated tags left out). Runs the
// write-mode migration on the live lists first; raises when a normaliser refuses a value.
Json write_project_document(ProjectData& data, const TagStore& tags);

// Screens that are popups by their popup record, fresh ids for empty or repeated screen
// and object ids (with the smart connections that named a replaced id re-pointed), the
// display size on every normal screen, and object names unique within their screen.
void repair_identity(ProjectData& data);

// The write modes of export profiles and data connectors, in place.
void migrate_write_modes(Json& export_profiles, Json& data_connectors);

// The display size as whole numbers, at least 320 x 240 (ValueError when not numeric).
std::pair<std::int64_t, std::int64_t> display_size_of(const ProjectData& data);

// True when the screen's popup record is enabled.
bool popup_enabled(const ProjectData& data, const std::string& screen_name);

// "plant.json" -> "plant.ruzi"; a path already ending in ".ruzi" in any case stays.
std::string with_ruzi_extension(const std::string& path);
// The backup beside a document: the whole file name with ".bak" appended.
std::string ruzi_backup_path(const std::string& path);

}  // namespace orva
