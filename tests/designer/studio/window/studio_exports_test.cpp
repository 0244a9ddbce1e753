// The studio's three own exports on a real project and tag table:
// - backup: entries in order, the manifest (sorted keys, counts, digest) agrees with the
//   ".ruzi" entry and LEER.txt, ".bak" becomes ".zip", the project is saved first (a
//   never-saved one asks for a file; cancelling makes no archive; a failed save is shown);
// - TAG list: BOM, header, case-insensitive order, "Sí"/"No", BOOL "1", quoted ";";
// - configuration JSON: the document with sorted keys and secrets as "***", the extension
//   forced; the backup keeps the secrets and is written for its owner only;
// - a destination that cannot be written is shown in the export's critical box.
#include <QLocale>
#include <QStatusBar>

#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/digest.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/studio/galleries/export_center_dialog.h"
#include "stage7/runtime_package.h"
#include "tests/designer/studio/window/studio_window_env.h"

namespace orva::test {
namespace {

using StudioExports = StudioWindowTest;

// (name, bytes) of every entry, in archive order.
std::vector<std::pair<std::string, std::string>> zip_entries(const std::string& path) {
    // Entries are read by index, which is archive order, and each is read whole into a buffer of
    // its uncompressed size. An archive that cannot be opened gives an empty list, so a check on
    // the entry count reports it.
    std::vector<std::pair<std::string, std::string>> out;
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        std::string data(static_cast<std::size_t>(st.size), '\0');
        zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, data.data(), data.size());
        zip_fclose(file);
        out.emplace_back(st.name, data);
    }
    // Closes the archive without writing anything back; it was opened only for reading.
    zip_discard(za);
    return out;
}

TEST_F(StudioExports, BackupArchivesTheSavedDocumentWithItsDigest) {
    auto window = make_window();
    ASSERT_TRUE(window->open_project_path(example_copy()));
    // The mark is set by hand so that its absence after the export proves that the project was
    // saved on the way.
    window->mark_dirty();
    const std::string zip_path = app_root_.file("respaldo.bak");
    prompts.paths = {QString::fromStdString(zip_path)};
    window->export_project_backup();
    EXPECT_FALSE(window->dirty);
    // The project already has a file, so the only question is where the archive goes. A second
    // prompt would mean the document's own path was asked for again.
    ASSERT_EQ(prompts.of("save_file").size(), 1u);
    EXPECT_EQ(prompts.of("save_file")[0].title, "Exportar respaldo completo");
    EXPECT_EQ(prompts.of("save_file")[0].text, "example.zip");

    // The answer was "respaldo.bak"; the archive is expected under the replaced extension.
    const std::string written = app_root_.file("respaldo.zip");
    const auto entries = zip_entries(written);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "example.ruzi");
    EXPECT_EQ(entries[1].first, "manifest.json");
    EXPECT_EQ(entries[2].first, "LEER.txt");
    // Compared with the file on disk, not with a fresh serialization, so the archived document
    // must match the saved one byte for byte.
    EXPECT_EQ(entries[0].second, read_file_checked(*window->project->current_file));
    // The document holds every credential: the archive is for its owner only.
    EXPECT_EQ(std::filesystem::status(written).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The digest is computed here from the archived bytes, then compared with both the manifest
    // and LEER.txt. A digest taken of anything else, such as the document before saving, would
    // fail in both places.
    const std::string digest = sha256_hex(entries[0].second);
    const Json manifest = parse_json(entries[1].second);
    std::vector<std::string> keys;
    for (auto it = manifest.begin(); it != manifest.end(); ++it) keys.push_back(it.key());
    // The complete key list is compared, so an added key fails as well as a missing one.
    EXPECT_EQ(keys, (std::vector<std::string>{"created_at", "device_count", "format", "project_file", "project_name",
                                              "project_sha256", "ruzi_version", "screen_count", "tag_count",
                                              "version"}));
    EXPECT_EQ(manifest["project_sha256"], digest);
    EXPECT_EQ(manifest["format"], "ORVA-HMI-PROJECT-BACKUP");
    EXPECT_EQ(manifest["version"], 1);
    EXPECT_EQ(manifest["ruzi_version"], 21);
    EXPECT_EQ(manifest["project_file"], "example.ruzi");
    EXPECT_EQ(manifest["screen_count"], static_cast<std::int64_t>(window->project->screens.size()));
    EXPECT_EQ(manifest["device_count"], static_cast<std::int64_t>(window->project->devices.size()));
    EXPECT_EQ(manifest["tag_count"], runtime_tag_count(*window->project));
    // The manifest ends without a line break, while LEER.txt, checked next, ends with one.
    EXPECT_NE(entries[1].second.back(), '\n');
    EXPECT_EQ(entries[2].second, "Respaldo de ingeniería ORVA HMI Studio.\nEl archivo .ruzi es la fuente editable.\n"
                                 "SHA-256: " + digest + "\n");
    EXPECT_EQ(window->statusBar()->currentMessage(), "Respaldo exportado: " + QString::fromStdString(written));
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_EQ(prompts.of("information")[0].text,
              "Respaldo creado correctamente:\n\n" + QString::fromStdString(written));
}

TEST_F(StudioExports, BackupOfANeverSavedProjectAsksForItsFileFirst) {
    auto window = make_window();
    // Cancelled: no document, no archive, nothing else asked.
    window->export_project_backup();
    // No path has been queued, so the prompt is answered as cancelled. A single call shows that
    // the export stopped before asking for the archive's destination.
    ASSERT_EQ(prompts.of("save_file").size(), 1u);
    EXPECT_EQ(prompts.of("save_file")[0].title, "Guardar proyecto antes de exportar");
    EXPECT_EQ(prompts.of("save_file")[0].text, "Proyecto.ruzi");
    EXPECT_FALSE(window->project->current_file);

    // A save that fails is shown and ends the export.
    write_file_direct(app_root_.file("a_file"), "x");
    // "a_file" is an ordinary file used here as a directory, so the save cannot succeed on any
    // account, whatever its permissions.
    prompts.paths = {QString::fromStdString(app_root_.file("a_file/Proyecto.ruzi"))};
    window->export_project_backup();
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, "Exportar");
    // Calls accumulate over the test: one from the cancelled attempt and one from this one. The
    // failed save ended the export before a destination was requested, otherwise there would be
    // three.
    EXPECT_EQ(prompts.of("save_file").size(), 2u);

    // Answered: saved, then the archive.
    prompts.paths = {QString::fromStdString(app_root_.file("Proyecto.ruzi")),
                     QString::fromStdString(app_root_.file("copia.ZIP"))};
    // Two answers are queued because two prompts follow, first the document and then the archive.
    window->export_project_backup();
    ASSERT_TRUE(window->project->current_file);
    // An upper-case ".ZIP" counts as the right extension and is kept as typed.
    EXPECT_EQ(zip_entries(app_root_.file("copia.ZIP")).size(), 3u);
    // The saved document heads the recent list.
    const auto recent = window->_recent_projects();
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(QFileInfo(recent.front()).fileName(), "Proyecto.ruzi");
}

// The project is never saved beforehand, so the first answer names the document and thereby the
// archive entry whose encoding is examined.
TEST_F(StudioExports, BackupFlagsANonAsciiDocumentNameAsUtf8) {
    auto window = make_window();
    prompts.paths = {QString::fromUtf8(app_root_.file("Línea.ruzi").c_str()),
                     QString::fromStdString(app_root_.file("linea.zip"))};
    window->export_project_backup();
    const std::string archive = read_file_checked(app_root_.file("linea.zip"));
    // The fixed part of a ZIP local file header is 30 bytes, so this guards the signature and the
    // flag bytes read below.
    ASSERT_GT(archive.size(), 30u);
    ASSERT_EQ(archive.substr(0, 4), std::string("PK\x03\x04", 4));
    // General purpose flags of the first local header: bit 11, names in UTF-8.
    const unsigned flags = static_cast<unsigned char>(archive[6]) | static_cast<unsigned char>(archive[7]) << 8;
    // The flags are stored low byte first, at offsets 6 and 7. Bit 11 is 0x0800, so it shows up as
    // 0x08 in byte 7.
    EXPECT_TRUE(flags & 0x0800u);
    const auto entries = zip_entries(app_root_.file("linea.zip"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "Línea.ruzi");
}

// The names are chosen so that the order matters: ignoring case gives alarma, bomba_on, Nivel,
// while plain byte order would put Nivel first because capitals sort before small letters.
TEST_F(StudioExports, TagListInCaseInsensitiveOrderWithItsCells) {
    auto window = make_window();
    TagStore& tags = *window->tags;
    tags.add("bomba_on", "", "BOOL", "SIM", true, "Marcha; bomba 1", "", 500, true);
    tags.add("Nivel", "", "REAL", "SIM", 12.5);
    tags.add("alarma", "", "INT", "SIM", 0, "", "", 500, false);
    // The ".txt" typed here is replaced, and the list is read back from "lista.csv".
    prompts.paths = {QString::fromStdString(app_root_.file("lista.txt"))};
    window->export_tags_definition_csv();
    EXPECT_EQ(prompts.of("save_file")[0].title, "Exportar lista de TAGs");
    const std::string text = read_file_checked(app_root_.file("lista.csv"));
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
    std::vector<std::string> lines;
    // Starts at 3 to skip the three bytes of the BOM. Each turn requires a "\r\n", so a last row
    // without its line end fails too.
    for (std::size_t at = 3; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    // The header and three tags; the fixed indexes below rely on this count.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Nombre;Tipo;Driver;Dispositivo;Dirección;Polling_ms;Write;Descripción;Valor;Calidad");
    EXPECT_EQ(lines[1].substr(0, 7), "alarma;");
    EXPECT_NE(lines[1].find(";No;"), std::string::npos);
    EXPECT_EQ(lines[2].substr(0, 9), "bomba_on;");
    // The description contains the separator, so it must be quoted or the row would gain a column.
    // The value true is written as 1, while the Write column uses the word Sí.
    EXPECT_NE(lines[2].find(";Sí;\"Marcha; bomba 1\";1;"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].substr(0, 6), "Nivel;");
    EXPECT_NE(lines[3].find(";12.5;"), std::string::npos) << lines[3];
    // Neither adding the tags nor exporting them counts as a change to the project.
    EXPECT_FALSE(window->dirty);
    EXPECT_EQ(window->statusBar()->currentMessage(),
              "TAGs exportados: " + QString::fromStdString(app_root_.file("lista.csv")));
}

// Under the Spanish locale a localized conversion would write 65,4. The locale is restored before
// the checks, and they expect a point in both values.
TEST_F(StudioExports, TagValuesAreShortestRealsWithAPointUnderACommaLocale) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    auto window = make_window();
    window->tags->add("Línea1.Presión", "", "REAL", "SIM", 65.4);
    // The sum is not the double nearest to 0.3, so rounding it to "0.3" would lose the value. The
    // shortest text that reads back to the same number is 0.30000000000000004, while 65.4 needs
    // only its own three digits.
    window->tags->add("Línea1.Caudal", "", "REAL", "SIM", 0.1 + 0.2);
    prompts.paths = {QString::fromStdString(app_root_.file("valores.csv"))};
    window->export_tags_definition_csv();
    QLocale::setDefault(before);
    const std::string text = read_file_checked(app_root_.file("valores.csv"));
    EXPECT_NE(text.find("Línea1.Presión;REAL;"), std::string::npos);
    EXPECT_NE(text.find(";65.4;"), std::string::npos) << text;
    EXPECT_NE(text.find(";0.30000000000000004;"), std::string::npos) << text;
}

TEST_F(StudioExports, AnEmptyTagTableStillGetsTheHeaderRow) {
    auto window = make_window();
    ASSERT_EQ(window->tags->size(), 0u);
    prompts.paths = {QString::fromStdString(app_root_.file("vacia.csv"))};
    window->export_tags_definition_csv();
    // The whole file is compared: BOM, header and its "\r\n", with no empty row after them.
    EXPECT_EQ(read_file_checked(app_root_.file("vacia.csv")),
              "\xEF\xBB\xBFNombre;Tipo;Driver;Dispositivo;Dirección;Polling_ms;Write;Descripción;Valor;Calidad\r\n");
}

TEST_F(StudioExports, ConfigurationIsTheDocumentWithSortedKeys) {
    auto window = make_window();
    ASSERT_TRUE(window->open_project_path(example_copy()));
    // The answer has no extension, so ".json" is added and the file is read back as "config.json".
    prompts.paths = {QString::fromStdString(app_root_.file("config"))};
    window->export_project_json();
    EXPECT_EQ(prompts.of("save_file")[0].text, QString::fromStdString(window->project->name) + "_config.json");
    const std::string text = read_file_checked(app_root_.file("config.json"));
    JsonWriteOptions sorted;
    sorted.sort_keys = true;
    // The expected text is built from the live project by redacting first and then writing with
    // sorted keys, so the export must differ from the document in nothing else.
    EXPECT_EQ(text, write_json(redact_params(window->project->to_dict()), sorted));
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.rfind("{\n  \"alarms\"", 0), 0u);
    // Equal to its own sorted form.
    EXPECT_EQ(write_json(parse_json(text), sorted), text);
}

TEST_F(StudioExports, ConfigurationWritesSecretsAsStars) {
    auto window = make_window();
    ASSERT_TRUE(window->open_project_path(example_copy()));
    const std::string document = read_file_checked(*window->project->current_file);
    ASSERT_NE(document.find("\"password_hash\""), std::string::npos);
    // The users' hashes and salts as stored in the document.
    std::vector<std::string> secrets;
    // The users are copied out by value because the parsed document is a temporary that is gone
    // after this statement.
    const Json users = parse_json(document)["security"]["users"];
    for (const Json& user : users)
        for (const char* key : {"password_hash", "password_salt"})
            if (user.contains(key)) secrets.push_back(user[key].get<std::string>());
    // With no secrets collected the search loop would pass without checking anything, and front()
    // below would have no element.
    ASSERT_FALSE(secrets.empty());
    prompts.paths = {QString::fromStdString(app_root_.file("config.json"))};
    window->export_project_json();
    const std::string text = read_file_checked(app_root_.file("config.json"));
    // The whole text is searched, not just the user records, so a secret repeated under another
    // key would be found as well.
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    const Json written = parse_json(text);
    // The keys stay in the export with "***" as their value; they are not dropped.
    EXPECT_EQ(written["security"]["users"][0]["password_hash"], "***");
    EXPECT_EQ(written["security"]["users"][0]["password_salt"], "***");
    // The backup keeps them, byte for byte.
    prompts.paths = {QString::fromStdString(app_root_.file("copia.zip"))};
    window->export_project_backup();
    EXPECT_NE(zip_entries(app_root_.file("copia.zip"))[0].second.find(secrets.front()), std::string::npos);
}

// No paths are queued, so each save dialog is cancelled and its export ends there. The project
// therefore stays without a file, which is why the backup card's first prompt is about saving the
// project.
TEST_F(StudioExports, TheExportCentreCardRunsItsExport) {
    auto window = make_window();
    struct Row {
        const char* action;
        const char* first_prompt;  // title of the first save dialog, "" for none
        const char* dialog;        // feature dialog run after the centre, "" for none
    };
    for (const Row& row : {Row{"backup", "Guardar proyecto antes de exportar", ""},
                           Row{"tags_csv", "Exportar lista de TAGs", ""},
                           Row{"config_json", "Exportar configuración JSON", ""},
                           Row{"data", "", "ExportProfilesDialog"}, Row{"", "", ""}}) {
        SCOPED_TRACE(row.action);
        // Both recorders accumulate, so they are emptied for each row to let the counts below
        // refer to one card.
        prompts.calls.clear();
        dialogs.runs.clear();
        // Stands in for a click on a card: it stores the action the window reads once the centre
        // closes. The empty action closes the centre as rejected, and then nothing may follow.
        dialogs.on("ExportCenterDialog", [&](QDialog& dialog) {
            static_cast<ExportCenterDialog&>(dialog).action = row.action;
            return int(*row.action ? QDialog::Accepted : QDialog::Rejected);
        });
        dialogs.reject("ExportProfilesDialog");
        window->open_export_center();
        const auto saves = prompts.of("save_file");
        if (*row.first_prompt) {
            ASSERT_EQ(saves.size(), 1u);
            EXPECT_EQ(saves[0].title, row.first_prompt);
        } else {
            EXPECT_TRUE(saves.empty());
        }
        // The centre always comes first in the list; only the "data" card opens a second dialog
        // after it.
        QStringList expected{"ExportCenterDialog"};
        if (*row.dialog) expected << row.dialog;
        EXPECT_EQ(dialogs.runs, expected);
    }
}

// Both exports get a destination below an ordinary file, so writing fails whichever extension is
// added to "out".
TEST_F(StudioExports, AnUnwritableDestinationIsShownInItsBox) {
    auto window = make_window();
    write_file_direct(app_root_.file("a_file"), "x");
    struct Row {
        std::function<void()> run;
        const char* title;
    };
    const std::vector<Row> rows{{[&] { window->export_tags_definition_csv(); }, "Exportar TAGs"},
                                {[&] { window->export_project_json(); }, "Exportar JSON"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        prompts.calls.clear();
        prompts.paths = {QString::fromStdString(app_root_.file("a_file/out"))};
        row.run();
        ASSERT_EQ(prompts.of("critical").size(), 1u);
        EXPECT_EQ(prompts.of("critical")[0].title, row.title);
        // The message depends on the system's error text, so it only has to be present; the title
        // tells which export failed.
        EXPECT_FALSE(prompts.of("critical")[0].text.isEmpty());
    }
}

}  // namespace
}  // namespace orva::test
