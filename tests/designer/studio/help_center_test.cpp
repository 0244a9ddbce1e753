// The help centre on the manual of the repository: every contents entry has its section,
// a topic jumps to its anchor, the find ignores case and wraps once, blank needles do
// nothing, and a missing manual leaves the pane empty without a box.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "core/base/resource_paths.h"
#include "designer/studio/help_center_dialog.h"
#include "designer/studio/shell_opener.h"
#include "tests/designer/studio/studio_test_env.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// Drives the help dialog through its public widgets and signals, then reads the outcome from the
// browser's source, scroll bar, text cursor and status line. The dialog's topic table is the
// shared reference: its anchors are checked against the manual's HTML and its order against the
// rows of the list. Prompts raised during a test land in a recorder, which lets a test assert that
// no box appeared. The link and missing-manual tests point the executable folder at a temporary
// tree before they build the dialog, and clear that override as their last step.
class HelpCenter : public ::testing::Test {
protected:
    void SetUp() override { test::ensure_studio_theme(); }
    test::StudioSettingsEnv env_;
    test::RecordingPrompts prompts;
    ScopedUiPrompts scope_{&prompts};
};

// Reads the same file the dialog reports as its manual. EXPECT does not stop the caller, so after
// a failed open the text is empty and the section checks fail as well.
QString manual_text() {
    QFile file(HelpCenterDialog::manual_path());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << HelpCenterDialog::manual_path().toStdString();
    return QString::fromUtf8(file.readAll());
}

TEST_F(HelpCenter, EveryTopicHasItsSectionInTheManual) {
    const QString html = manual_text();
    ASSERT_EQ(HelpCenterDialog::TOPICS.size(), 27u);
    // Label and anchor are both escaped before they enter the pattern, so punctuation in them is
    // matched literally. The label is HTML-escaped first, because an ampersand in a label is
    // written as an entity in the manual.
    for (const auto& [label, anchor] : HelpCenterDialog::TOPICS) {
        SCOPED_TRACE(anchor.toStdString());
        // The anchor opens a heading that carries the label, and text follows it.
        const QRegularExpression section("<h2><a name=\"" + QRegularExpression::escape(anchor) +
                                         "\"></a>" + QRegularExpression::escape(label.toHtmlEscaped()) +
                                         "</h2>\\s*<(p|ol|ul|table)>");
        EXPECT_TRUE(section.match(html).hasMatch()) << label.toStdString();
    }
    HelpCenterDialog dialog;
    // ASSERT, because item(15) returns null when the list is shorter and the next lines
    // dereference it.
    ASSERT_EQ(dialog.topics->count(), 27);
    EXPECT_EQ(dialog.topics->item(15)->text(), "Alarmas");
    // The row shows the label but carries the anchor as user data, so the visible text can have
    // capitals or accents without changing the jump target.
    EXPECT_EQ(dialog.topics->item(15)->data(Qt::UserRole).toString(), "alarmas");
    EXPECT_EQ(dialog.windowTitle(), "ORVA HMI Zazovazir — Centro de Ayuda");
    EXPECT_EQ(dialog.search_status->text(), "F1 abre este centro desde cualquier momento del Zazovazir.");
}

TEST_F(HelpCenter, TopicShowsItsAnchorAndHomeGoesBack) {
    HelpCenterDialog dialog;
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.browser->verticalScrollBar()->value(), 0);
    QListWidgetItem* alarms = dialog.topics->item(15);
    // Emitting the signal avoids a simulated mouse click, which would first need row 15 scrolled
    // into view.
    Q_EMIT dialog.topics->itemClicked(alarms);
    QApplication::processEvents();
    EXPECT_EQ(dialog.browser->source().fragment(), "alarmas");
    EXPECT_GT(dialog.browser->verticalScrollBar()->value(), 0);
    // The heading "Alarmas" is at the top of the pane.
    const QTextCursor top = dialog.browser->cursorForPosition(QPoint(10, 10));
    // The point (10, 10) can fall in the heading or, because of margins, in the block just before
    // or after it, so the neighbours count too.
    EXPECT_TRUE(top.block().text().startsWith("Alarmas") || top.block().next().text().startsWith("Alarmas") ||
                top.block().previous().text().startsWith("Alarmas"))
        << top.block().text().toStdString();
    test::studio_snapshot(&dialog, "help_center_alarmas");

    dialog.show_anchor(QString());
    QApplication::processEvents();
    EXPECT_EQ(dialog.browser->verticalScrollBar()->value(), 0);
    test::studio_snapshot(&dialog, "help_center");
}

TEST_F(HelpCenter, FindIgnoresCaseAndWrapsOnce) {
    HelpCenterDialog dialog;
    const QString plain = dialog.browser->document()->toPlainText();
    // The wrap check below relies on this count. With two occurrences the second Return would
    // rightly select another place.
    ASSERT_EQ(plain.count("autosuficiente", Qt::CaseInsensitive), 1);

    struct Row {
        QString typed;
        QString status;
        QString selected;
    };
    // The rows share one dialog, so each search starts from what the previous one left. The
    // selection shows the document's own spelling (s7-200 selects S7-200), blanks around the typed
    // text are dropped, and a miss leaves nothing selected.
    for (const Row& row : {Row{"s7-200", "Coincidencia encontrada: s7-200", "S7-200"},
                           Row{"  VW100 ", "Coincidencia encontrada: VW100", "VW100"},
                           Row{"zzzz-nada", "No se encontró: zzzz-nada", ""}}) {
        SCOPED_TRACE(row.typed.toStdString());
        dialog.search->setText(row.typed);
        dialog.find_next();
        EXPECT_EQ(dialog.search_status->text(), row.status);
        EXPECT_EQ(dialog.browser->textCursor().selectedText(), row.selected);
    }

    // A word found once: Return twice selects the same place again, through the wrap.
    dialog.search->setText("autosuficiente");
    Q_EMIT dialog.search->returnPressed();
    const int first = dialog.browser->textCursor().selectionStart();
    Q_EMIT dialog.search->returnPressed();
    EXPECT_EQ(dialog.browser->textCursor().selectionStart(), first);
    EXPECT_EQ(dialog.search_status->text(), "Coincidencia encontrada: autosuficiente");

    // Blanks only: nothing searched, the line stays.
    dialog.search->setText("   ");
    dialog.find_next();
    // A search that ran would have rewritten this line, so the old text proves that blanks are
    // dropped before any search starts.
    EXPECT_EQ(dialog.search_status->text(), "Coincidencia encontrada: autosuficiente");
    EXPECT_TRUE(prompts.calls.empty());
}

// Installs itself as the shell opener for its own lifetime and records every URL it is handed, so
// a test can see what would leave the program without starting a browser.
class RecordingOpener : public ShellOpener {
public:
    RecordingOpener() { set_shell_opener(this); }
    ~RecordingOpener() override { set_shell_opener(nullptr); }
    bool open(const QUrl& url) override {
        opened.push_back(url.toString());
        return true;
    }
    QStringList opened;
};

void write_file(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST_F(HelpCenter, OnlyWebAndMailLinksLeaveAndFilesStayInTheHelpFolder) {
    test::TempDir root;
    QDir().mkpath(QString::fromStdString(root.file("assets")));
    QDir().mkpath(QString::fromStdString(root.file("help")));
    write_file(root.file("help/orva_hmi_zazovazir_manual.html"), "<h2><a name=\"inicio\"></a>Inicio</h2><p>x</p>");
    write_file(root.file("help/anexo.html"), "<p>anexo</p>");
    write_file(root.file("fuera.html"), "<p>fuera</p>");
    // Must come before the dialog is built, since the constructor already loads the manual from
    // this folder.
    set_executable_dir_for_tests(root.path());
    RecordingOpener opener;
    HelpCenterDialog dialog;
    const QUrl manual = dialog.browser->source();
    ASSERT_TRUE(manual.isLocalFile());

    struct Row {
        const char* link;
        const char* opened;  // what reached the system browser, or nullptr
        const char* shown;   // the file shown afterwards
    };
    // The string is kept in a local because the table stores only its c_str() pointer.
    const std::string outside = QUrl::fromLocalFile(QString::fromStdString(root.file("fuera.html"))).toString().toStdString();
    const Row rows[] = {
        {"https://example.org/a", "https://example.org/a", "orva_hmi_zazovazir_manual.html"},
        {"http://example.org/b", "http://example.org/b", "orva_hmi_zazovazir_manual.html"},
        {"mailto:soporte@example.org", "mailto:soporte@example.org", "orva_hmi_zazovazir_manual.html"},
        {"javascript:alert(1)", nullptr, "orva_hmi_zazovazir_manual.html"},
        {"ftp://example.org/x", nullptr, "orva_hmi_zazovazir_manual.html"},
        {"smb://host/share", nullptr, "orva_hmi_zazovazir_manual.html"},
        {"../fuera.html", nullptr, "orva_hmi_zazovazir_manual.html"},
        {outside.c_str(), nullptr, "orva_hmi_zazovazir_manual.html"},
        {"anexo.html", nullptr, "anexo.html"},
    };
    // Each row starts again from the manual with an empty record, because a followed link such as
    // anexo.html changes the source. The file behind ../fuera.html does exist, so its refusal
    // comes from the folder rule and not from a missing file.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.link);
        dialog.browser->setSource(manual);
        opener.opened.clear();
        Q_EMIT dialog.browser->anchorClicked(QUrl(QString::fromUtf8(row.link)));
        // Comparing the whole list also catches a link that is opened twice.
        EXPECT_EQ(opener.opened, row.opened ? QStringList{QString::fromUtf8(row.opened)} : QStringList{});
        EXPECT_EQ(QFileInfo(dialog.browser->source().toLocalFile()).fileName(), row.shown);
    }
    EXPECT_TRUE(prompts.calls.empty());
    set_executable_dir_for_tests({});
}

TEST_F(HelpCenter, MissingManualLeavesThePaneEmpty) {
    test::TempDir root;
    QDir().mkpath(QString::fromStdString(root.file("assets")));  // an installed folder without "help"
    set_executable_dir_for_tests(root.path());
    HelpCenterDialog dialog;
    EXPECT_TRUE(dialog.browser->document()->isEmpty());
    // With no document loaded, a topic click and the way home must both be harmless.
    Q_EMIT dialog.topics->itemClicked(dialog.topics->item(3));
    dialog.show_anchor(QString());
    EXPECT_TRUE(dialog.browser->document()->isEmpty());
    dialog.search->setText("alarma");
    dialog.find_next();
    EXPECT_EQ(dialog.search_status->text(), "No se encontró: alarma");
    EXPECT_TRUE(prompts.calls.empty());
    set_executable_dir_for_tests({});
}

}  // namespace
}  // namespace orva
