// Crash recovery in the studio window: the record's form and modes, what counts as a valid
// record, latest and previous, the 900 ms write after a burst of edits (real time), no automatic
// write while simulating, restore (source file before the data services, first screen for a
// missing one, title, tabs, no temporary file left), the Tools commands and the start-up offer.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>

#include <sys/stat.h>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "designer/hmi_scene.h"
#include "designer/studio/recovery_manager.h"
#include "designer/studio/shell_opener.h"
#include "tests/designer/studio/window/studio_window_env.h"

namespace orva::test {
namespace {

using StudioRecovery = StudioWindowTest;

// Decodes the literal as UTF-8, so accented letters, dashes and the lamp's bullet compare equal to
// the window's texts whatever the locale.
QString u(const char* text) { return QString::fromUtf8(text); }

// Goes back to the disk on each call, so a check on the result sees what was written and not the
// manager's state in memory.
Json read_json_file(const QString& path) { return parse_json(read_file_checked(u8(path))); }

// The mask drops the file type bits that stat also returns: a plain file with 0100600 gives 0600.
// A failed stat gives -1, which matches no expected mode, so a missing file fails the check
// instead of passing it.
int mode_of(const QString& path) {
    struct stat info {};
    if (::stat(path.toLocal8Bit().constData(), &info) != 0) return -1;
    return int(info.st_mode & 0777);
}

// Checks one forced write twice, as raw bytes and as parsed values, and then a second write for
// what it does to the first. The project is opened from a file so that source_file has a path to
// record.
TEST_F(StudioRecovery, RecordHasItsNineFieldsInOrderAndPrivateModes) {
    const QString example = example_copy();
    auto window = make_window();
    ASSERT_TRUE(window->open_project_path(example));
    window->add_object(HmiObject("button"));
    const QString path = window->_write_recovery_snapshot(true);
    ASSERT_EQ(path, window->recovery->latest_file);
    // The folder hangs from LOCALAPPDATA. The variable must be set by now, since a std::string
    // cannot be built from a null pointer.
    EXPECT_EQ(QFileInfo(path).path(), QString::fromStdString(std::string(std::getenv("LOCALAPPDATA"))) +
                                          "/ORVA_HMI_Zazovazir/recovery");
    const std::string text = read_file_checked(u8(path));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // Together with the check above, this means that exactly one newline ends the file.
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");
    const Json record = parse_json(text);
    std::vector<std::string> keys;
    // Comparing vectors checks the order as well as the names. The expected list is not
    // alphabetical, so it matches only if Json keeps the order in which the fields stand in the
    // file.
    for (const auto& item : record.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "saved_at", "project_name", "current_screen",
                                              "source_file", "dirty", "pid", "project"}));
    EXPECT_EQ(record["format"], "ORVA-HMI-ZAZOVAZIR-RECOVERY");
    EXPECT_EQ(record["version"], 1);
    // The pattern is anchored at both ends, so a fraction of a second or a numeric offset in place
    // of the final Z would fail.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                    .match(qs(record["saved_at"].get<std::string>()))
                    .hasMatch());
    EXPECT_EQ(record["project_name"], window->project->name);
    EXPECT_EQ(record["source_file"], u8(example));
    EXPECT_EQ(record["dirty"], true);
    EXPECT_EQ(record["pid"], QCoreApplication::applicationPid());
    // Both sides count stored rows: the record's against those of the project in memory, not
    // against the items in the scene.
    EXPECT_EQ(record["project"]["screens"][window->current_screen]["objects"].size(),
              window->project->screens.find(window->current_screen)->objects.size());
    // Writing the parsed record out again must give the same bytes, which pins the layout of the
    // whole file and not just of the fields checked above.
    EXPECT_EQ(text, pretty_json(record, true));  // two-space indent, non-ASCII as is
    // Owner only, for the folder and for the file: the record carries a full copy of the project.
    EXPECT_EQ(mode_of(window->recovery->folder), 0700);
    EXPECT_EQ(mode_of(path), 0600);
    // A successful write marks the record as belonging to this session. A restore sets the same
    // flag and clearing the files resets it, as tests further down check.
    EXPECT_TRUE(window->_recovery_session_owned);
    EXPECT_EQ(window->autosave_label->text(), u("● RECOVERY GUARDADO"));
    EXPECT_TRUE(window->autosave_label->styleSheet().contains("#5fe097"));
    EXPECT_EQ(window->statusBar()->currentMessage(), u("Recuperación actualizada: ") + path);

    // The second write moves the valid latest to previous byte for byte.
    window->add_object(HmiObject("button"));
    // The plain call is enough here because the edit left the project dirty. The result is the
    // path written, or empty when nothing was.
    ASSERT_FALSE(window->_write_recovery_snapshot().isEmpty());
    EXPECT_EQ(read_file_checked(u8(window->recovery->backup_file)), text);
    EXPECT_EQ(mode_of(window->recovery->backup_file), 0600);
}

// Spoils a good record in one way at a time and checks each result twice: the validator must
// throw, and the manager, reading the same record from disk, must find nothing to offer. The
// second half checks which of the two files is used, kept or deleted.
TEST_F(StudioRecovery, OnlyValidRecordsCountAndAValidPreviousStandsIn) {
    auto window = make_window();
    window->add_object(HmiObject("button"));
    ASSERT_FALSE(window->_write_recovery_snapshot().isEmpty());
    const Json good = read_json_file(window->recovery->latest_file);
    EXPECT_NO_THROW(RecoveryManager::_validate_payload(good));

    struct Row {
        const char* what;
        // Changes a fresh copy of the good record in place, so the damage of one row does not
        // carry over to the next.
        std::function<void(Json&)> spoil;
        const char* message;  // empty: the project's own message
    };
    // The version must be the integer 1: the text "1", true and 1.0 are refused like 2, so the
    // type counts as much as the value. The array has neither format nor version and gets the
    // format message, so the format is judged first.
    const Row rows[] = {
        {"version text", [](Json& r) { r["version"] = "1"; }, "Versión de recuperación no soportada."},
        {"version true", [](Json& r) { r["version"] = true; }, "Versión de recuperación no soportada."},
        {"version 1.0", [](Json& r) { r["version"] = 1.0; }, "Versión de recuperación no soportada."},
        {"version 2", [](Json& r) { r["version"] = 2; }, "Versión de recuperación no soportada."},
        {"no version", [](Json& r) { r.erase("version"); }, "Versión de recuperación no soportada."},
        {"format", [](Json& r) { r["format"] = "ORVA-RUZI"; }, "Formato de recuperación no reconocido."},
        {"not an object", [](Json& r) { r = Json::array({1}); }, "Formato de recuperación no reconocido."},
        {"project", [](Json& r) { r["project"] = Json::object({{"format", "X"}}); }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Json record = good;
        row.spoil(record);
        // A try block is used because the message is checked too, not just that something is
        // thrown.
        try {
            RecoveryManager::_validate_payload(record);
            // Reached only when the validator let the spoiled record through.
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            // For the last row the text is empty, so only the throw itself is required and its
            // wording is left open.
            if (*row.message) {
                EXPECT_EQ(std::string(e.what()), row.message);
            }
        }
        write_file_direct(u8(window->recovery->latest_file), pretty_json(record, true));
        // A valid previous file would stand in for the spoiled latest, so there must be none for
        // read_latest to come back empty. Removing a file that is not there does no harm.
        QFile::remove(window->recovery->backup_file);
        EXPECT_FALSE(window->recovery->read_latest().has_value());
        EXPECT_FALSE(window->offer_startup_recovery());
    }

    // A corrupt latest with a valid previous: the previous is offered, and not overwritten.
    Json previous = good;
    // The changed name is the mark that tells which of the two files was read.
    previous["project_name"] = "Anterior";
    write_file_direct(u8(window->recovery->backup_file), pretty_json(previous, true));
    write_file_direct(u8(window->recovery->latest_file), "{ corrupto");
    prompts.calls.clear();
    prompts.choice_answers = {2};  // "Decidir después"
    EXPECT_FALSE(window->offer_startup_recovery());
    ASSERT_EQ(prompts.of("choice").size(), 1u);
    const auto offer = prompts.of("choice")[0];
    EXPECT_EQ(offer.title, u("Recuperación automática"));
    // The order of the buttons fixes the numbers used as answers: 0 recovers, 1 discards, 2
    // decides later.
    EXPECT_EQ(prompts.choice_buttons.back().first, QStringList({"Recuperar proyecto", u("Descartar recuperación"), u("Decidir después")}));
    // The saved time can be taken from the good record because the previous one is a copy of it
    // with only the name changed. This project was never saved to a file, hence the text for a
    // missing source.
    EXPECT_EQ(offer.text, u("ORVA HMI Zazovazir detectó una sesión que no terminó limpiamente.\n\nProyecto: Anterior\n"
                            "Auto-guardado: %1\nOrigen: Proyecto aún sin nombre\n\nPuedes recuperar exactamente el "
                            "auto-guardado o descartarlo.")
                              .arg(qs(good["saved_at"].get<std::string>())));
    // Deciding later deletes nothing, not even a latest file that cannot be parsed.
    EXPECT_TRUE(QFileInfo::exists(window->recovery->latest_file));
    // A write normally moves latest to previous. Here latest is corrupt, and moving it would
    // destroy the only valid record, so previous must still carry the name set above.
    ASSERT_FALSE(window->_write_recovery_snapshot().isEmpty());
    EXPECT_EQ(read_json_file(window->recovery->backup_file)["project_name"], "Anterior");

    // "Descartar recuperación" deletes both files whoever wrote them.
    prompts.choice_answers = {1};
    // Both files exist at this point: previous was put there by the test and latest by the
    // window's own write. Discarding returns false just as deciding later does, since no project
    // was restored.
    EXPECT_FALSE(window->offer_startup_recovery());
    EXPECT_FALSE(QFileInfo::exists(window->recovery->latest_file));
    EXPECT_FALSE(QFileInfo::exists(window->recovery->backup_file));
}

// Counts the timer's expiries from outside and compares them with the files on disk. The edits
// fall at about 0, 150, 300, 450 and 600 ms, and the loop ends at about 750 ms, before the 900 ms
// delay can have run out.
TEST_F(StudioRecovery, ABurstOfEditsGivesOneWriteAfterTheLast) {
    auto window = make_window();
    window->show();
    int fired = 0;
    // The window is the context object, so Qt drops the connection when the window is destroyed.
    QObject::connect(&window->autosave_debounce, &QTimer::timeout, window.get(), [&fired] { ++fired; });
    for (int i = 0; i < 5; ++i) {
        window->add_object(HmiObject("button"));
        wait_ms(150);  // within 900 ms of the previous edit
    }
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(QFileInfo::exists(window->recovery->latest_file));
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(window->recovery->latest_file); }));
    // Longer than the 900 ms delay, so a timer that started again after its first expiry would be
    // caught by the count.
    wait_ms(1200);  // no second write follows
    EXPECT_EQ(fired, 1);
    // A second write would have moved the first record to previous, so the missing file shows that
    // there was just one.
    EXPECT_FALSE(QFileInfo::exists(window->recovery->backup_file));
    // All five buttons are in the record: it is built when the timer expires and not at the first
    // edit.
    EXPECT_EQ(read_json_file(window->recovery->latest_file)["project"]["screens"]["Principal"]["objects"].size(), 5u);
    // The lamp goes back to rest 2200 ms after the write.
    EXPECT_TRUE(wait_until([&] { return window->autosave_label->text() == u("● RECOVERY ACTIVO"); }));
}

// A plain write needs a project that is dirty and not being simulated, and the periodic one keeps
// to the same two conditions. Each is tried alone: first clean, then dirty with test_mode on, then
// dirty with it off.
TEST_F(StudioRecovery, NoAutomaticWriteWhileSimulatingOrClean) {
    auto window = make_window();
    EXPECT_TRUE(window->_write_recovery_snapshot().isEmpty());  // clean
    window->_periodic_recovery_snapshot();
    EXPECT_FALSE(QFileInfo::exists(window->recovery->latest_file));
    window->add_object(HmiObject("button"));
    window->test_mode = true;
    EXPECT_TRUE(window->_write_recovery_snapshot().isEmpty());
    window->_periodic_recovery_snapshot();
    EXPECT_FALSE(QFileInfo::exists(window->recovery->latest_file));
    // The argument true forces the write, so it goes through in the same state that has just
    // stopped the plain call.
    EXPECT_FALSE(window->_write_recovery_snapshot(true).isEmpty());
    window->test_mode = false;
    // The forced record is removed so that the file found below can only come from the periodic
    // call.
    QFile::remove(window->recovery->latest_file);
    window->_periodic_recovery_snapshot();
    EXPECT_TRUE(QFileInfo::exists(window->recovery->latest_file));
}

// Fills both files, blocks the place of latest and checks that the failed write is reported and
// costs no record.
TEST_F(StudioRecovery, AWriteFailureLeavesThePreviousFilesAndSaysSo) {
    auto window = make_window();
    window->add_object(HmiObject("button"));
    ASSERT_FALSE(window->_write_recovery_snapshot().isEmpty());
    // It takes two writes to have both files, as the first finds no latest to move to previous.
    ASSERT_FALSE(window->_write_recovery_snapshot(true).isEmpty());
    const std::string previous = read_file_checked(u8(window->recovery->backup_file));
    // The latest file cannot be replaced (a folder stands in its place), also for root.
    QFile::remove(window->recovery->latest_file);
    // The file had to go first, because mkpath cannot make a folder where a file of that name
    // stands.
    QDir().mkpath(window->recovery->latest_file);
    window->add_object(HmiObject("button"));
    EXPECT_TRUE(window->_write_recovery_snapshot().isEmpty());
    // Only the fixed start is compared; the reason that follows is left open.
    EXPECT_TRUE(window->statusBar()->currentMessage().startsWith(u("Auto-guardado de recuperación falló: ")));
    EXPECT_EQ(read_file_checked(u8(window->recovery->backup_file)), previous);
    // The expected value is wrapped in an optional, so an empty result fails the comparison
    // instead of being dereferenced. With a folder in place of latest, the reader falls back to
    // previous.
    EXPECT_EQ(window->recovery->read_latest(), std::optional<Json>(parse_json(previous)));
    QDir(window->recovery->latest_file).removeRecursively();
}

// Sets files of both kinds side by side before the first write, then compares the complete folder
// listing, so a file wrongly kept and a file wrongly deleted both show.
TEST_F(StudioRecovery, AWriteClearsTheTemporaryFilesOfAKilledWriter) {
    // Left by a recovery write killed mid-way (either file); names of other shapes stay.
    auto window = make_window();
    const QDir folder(window->recovery->folder);
    // Nothing has been written yet, so the folder may not exist; mkpath also succeeds when it
    // does.
    QDir().mkpath(folder.path());
    // The shape to be cleared is the name of either record file, a dot, twelve lower-case
    // hexadecimal digits and ".tmp".
    const QStringList left_by_killed = {"latest.recovery.json.0123456789ab.tmp",
                                        "previous.recovery.json.abcdef012345.tmp"};
    // Each name breaks one part of that shape: letters that are not hexadecimal, upper-case
    // digits, another file's name, and an ending other than ".tmp".
    const QStringList others = {"latest.recovery.json.notmine.tmp", "latest.recovery.json.0123456789AB.tmp",
                                "other.json.0123456789ab.tmp", "previous.recovery.json.link"};
    for (const QString& name : left_by_killed + others) write_file_direct(u8(folder.filePath(name)), "half");
    window->add_object(HmiObject("button"));
    ASSERT_FALSE(window->_write_recovery_snapshot(true).isEmpty());
    // The one new file is latest. There was no earlier record to become previous, and the write
    // must not leave a temporary file of its own.
    QStringList expected = others + QStringList{"latest.recovery.json"};
    // Needed because the listing below comes sorted by name and the two are compared as joined
    // text.
    expected.sort();
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden, QDir::Name).join(" "), expected.join(" "));
}

// One window writes the record and a second one restores it, so whatever the second shows has come
// through the files. The test then saves, to prove that the restored project is tied to its source
// document.
TEST_F(StudioRecovery, RestoreKeysTheDataOnTheSourceAndShowsTheRecordedProject) {
    const QString example = example_copy();
    auto writer = make_window();
    ASSERT_TRUE(writer->open_project_path(example));
    const std::string screen = writer->project->screens.begin()->first;
    writer->add_screen();  // cancelled prompt: nothing
    prompts.text_answers = {QStringLiteral("Extra")};
    writer->add_screen();
    writer->add_object(HmiObject("button"));
    // Taken while the writer still exists; the restored scene and the saved document are both
    // compared with it.
    const std::size_t objects = writer->project->screens.find("Extra")->objects.size();
    ASSERT_FALSE(writer->_write_recovery_snapshot().isEmpty());
    // Destroying the window without close() leaves the record behind, as a session that broke off
    // would.
    writer.reset();

    const QString data = QString::fromStdString(std::string(std::getenv("PROGRAMDATA")) + "/ORVA_HMI/data");
    const QStringList before = QDir(data).entryList({"*.sqlite3"}, QDir::Files);
    auto window = make_window();
    prompts.calls.clear();
    prompts.choice_answers = {0};
    ASSERT_TRUE(window->offer_startup_recovery());
    EXPECT_EQ(window->project->current_file, std::optional<std::string>(u8(example)));
    // The writer stood on the added screen when it wrote, and the restore returns there.
    EXPECT_EQ(window->current_screen, "Extra");
    EXPECT_EQ(window->scene->hmi_items().size(), objects);
    // The restored state is not in the source document yet, so it has to count as unsaved.
    EXPECT_TRUE(window->dirty);
    // The restored record now belongs to this session, and the save at the end of the test deletes
    // it.
    EXPECT_TRUE(window->_recovery_session_owned);
    EXPECT_EQ(window->windowTitle(),
              u("ORVA HMI ZAZOVAZIR — ") + qs(window->project->name) + u(" — Extra * [RECUPERADO]"));
    EXPECT_EQ(window->statusBar()->currentMessage(), u("Proyecto recuperado. Revísalo y guárdalo para conservarlo."));
    // The restore shows a single tab, that of the recorded screen; the tab the new window had
    // before does not stay.
    ASSERT_EQ(window->screen_tabs->count(), 1);
    EXPECT_EQ(window->screen_tabs->tabText(0).contains("Extra"), true);
    EXPECT_TRUE(QDir(window->recovery->folder).entryList({"orva_restore_*"}, QDir::Files | QDir::Hidden).isEmpty());
    // No database keyed on a temporary document.
    for (const QString& name : QDir(data).entryList({"*.sqlite3"}, QDir::Files)) EXPECT_FALSE(name.contains("orva_restore"));
    (void)before;
    // The next save goes to the source document and deletes the restored record.
    ASSERT_TRUE(window->save_project());
    // The source path came back with the record, so saving needs no file name from the user.
    EXPECT_TRUE(prompts.of("save_file").empty());
    EXPECT_EQ(read_json_file(example)["screens"]["Extra"]["objects"].size(), objects);
    EXPECT_FALSE(QFileInfo::exists(window->recovery->latest_file));
    (void)screen;
}

// Hands an altered record straight to restore_into, without the files and the start-up offer. The
// same window then gets two bad records and must keep what it shows.
TEST_F(StudioRecovery, RestoreOfAMissingScreenAndAnUnnamedProject) {
    auto writer = make_window();
    writer->add_object(HmiObject("button"));
    ASSERT_FALSE(writer->_write_recovery_snapshot().isEmpty());
    Json record = read_json_file(writer->recovery->latest_file);
    writer.reset();
    record["current_screen"] = "Ya no existe";
    // A source of nothing but blanks counts as no source, so current_file stays empty and the
    // project has to be given a name when saved.
    record["source_file"] = "   ";
    auto window = make_window();
    window->show();
    ASSERT_TRUE(window->recovery->restore_into(*window, record));
    EXPECT_EQ(window->current_screen, "Principal");
    EXPECT_FALSE(window->project->current_file.has_value());
    // Closing asks to save; "Guardar" asks for a name (cancelled: the window stays).
    prompts.choice_answers = {0};
    EXPECT_FALSE(window->close());
    ASSERT_EQ(prompts.of("save_file").size(), 1u);

    // A record without a project is refused and changes nothing.
    record.erase("project");
    try {
        // Must throw. The message is checked below, so returning normally is reported as a
        // failure.
        window->recovery->restore_into(*window, record);
        ADD_FAILURE() << "restored";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "La recuperación no contiene un proyecto válido.");
    }
    // A project that does not load: the box, the open project stays.
    record["project"] = Json::object({{"format", "ORVA-RUZI"}, {"version", 21}, {"screens", Json::object()}});
    write_file_direct(u8(window->recovery->latest_file), pretty_json(record, true));
    prompts.calls.clear();
    // The record is in the latest file this time, so validation on reading stops it before any
    // question is put.
    EXPECT_FALSE(window->recover_latest_project(false));  // not valid: nothing offered
    // The one button restored at the start of the test is still on the canvas.
    EXPECT_EQ(window->scene->hmi_items().size(), 1u);
}

// Runs the commands in turn on one window, and the prompt log is not cleared between them. That is
// why the counts grow and later checks take the entry at index 1 or the last one.
TEST_F(StudioRecovery, ToolsCommandsAskAndReport) {
    auto window = make_window();
    // Nothing to recover.
    EXPECT_FALSE(window->recover_latest_project(true));
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_EQ(prompts.of("information")[0].text, u("No hay ningún auto-guardado pendiente de recuperación."));

    window->add_object(HmiObject("button"));
    window->save_recovery_now();
    ASSERT_EQ(prompts.of("information").size(), 2u);
    EXPECT_EQ(prompts.of("information")[1].title, u("Auto-guardado"));
    EXPECT_EQ(prompts.of("information")[1].text,
              u("Se creó una copia de recuperación del proyecto.\n\n") + window->recovery->latest_file);

    // The interactive restore asks first; No changes nothing.
    prompts.choice_answers = {1};
    EXPECT_FALSE(window->recover_latest_project(true));
    const auto ask = prompts.of("choice").back();
    EXPECT_EQ(ask.title, u("Recuperar proyecto"));
    // Only the start and the end of the text are compared, because the save time that stands
    // between them differs from run to run.
    EXPECT_TRUE(ask.text.startsWith(u("Se encontró una copia de recuperación.\n\nProyecto: Proyecto HMI\n")));
    EXPECT_TRUE(ask.text.endsWith(u("\nArchivo original: Proyecto aún sin nombre\n\n¿Recuperar esta versión?")));
    // Yes, then the unsaved-changes prompt (dirty) answered "Cancelar": stops.
    prompts.choice_answers = {0, 2};
    // Agreeing to the restore is not enough: the unsaved changes are asked about next, and
    // cancelling there stops the whole command.
    EXPECT_FALSE(window->recover_latest_project(true));
    EXPECT_EQ(prompts.of("choice").back().title, u("Cambios sin guardar"));

    // Clear: No keeps the files, Yes deletes both.
    prompts.answer_question = false;
    window->clear_recovery_files();
    EXPECT_TRUE(QFileInfo::exists(window->recovery->latest_file));
    EXPECT_EQ(prompts.of("question").back().title, u("Limpiar recuperación"));
    EXPECT_EQ(prompts.of("question").back().text,
              u("¿Eliminar las copias de recuperación actuales?\n\nEsto no elimina el archivo .ruzi guardado."));
    prompts.answer_question = true;
    window->clear_recovery_files();
    EXPECT_FALSE(QFileInfo::exists(window->recovery->latest_file));
    // With the files gone there is no record left for the session to own.
    EXPECT_FALSE(window->_recovery_session_owned);
    EXPECT_EQ(window->statusBar()->currentMessage(), u("Copias de recuperación eliminadas."));

    // The folder goes to the shell; when it cannot open it, its path is shown.
    struct RecordingOpener : ShellOpener {
        bool open(const QUrl& url) override {
            urls << url;
            return answer;
        }
        QList<QUrl> urls;
        bool answer = true;
    } opener;
    set_shell_opener(&opener);
    window->open_recovery_folder();
    ASSERT_EQ(opener.urls.size(), 1);
    EXPECT_EQ(opener.urls[0].toLocalFile(), window->recovery->folder);
    // Makes the recorder report failure, which sends the command down the branch that shows the
    // path instead.
    opener.answer = false;
    window->open_recovery_folder();
    set_shell_opener(nullptr);
    EXPECT_EQ(prompts.of("information").back().title, u("Carpeta de recuperación"));
    EXPECT_EQ(prompts.of("information").back().text, window->recovery->folder);
}

}  // namespace
}  // namespace orva::test
