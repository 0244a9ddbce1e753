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
#include "tests/designer/studio/studio_test_env.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

class HelpCenter : public ::testing::Test {
protected:
    void SetUp() override { test::ensure_studio_theme(); }
    test::StudioSettingsEnv env_;
    test::RecordingPrompts prompts;
    ScopedUiPrompts scope_{&prompts};
};

QString manual_text() {
    QFile file(HelpCenterDialog::manual_path());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << HelpCenterDialog::manual_path().toStdString();
    return QString::fromUtf8(file.readAll());
}

TEST_F(HelpCenter, EveryTopicHasItsSectionInTheManual) {
    const QString html = manual_text();
    ASSERT_EQ(HelpCenterDialog::TOPICS.size(), 27u);
    for (const auto& [label, anchor] : HelpCenterDialog::TOPICS) {
        SCOPED_TRACE(anchor.toStdString());
        // The anchor opens a heading that carries the label, and text follows it.
        const QRegularExpression section("<h2><a name=\"" + QRegularExpression::escape(anchor) +
                                         "\"></a>" + QRegularExpression::escape(label.toHtmlEscaped()) +
                                         "</h2>\\s*<(p|ol|ul|table)>");
        EXPECT_TRUE(section.match(html).hasMatch()) << label.toStdString();
    }
    HelpCenterDialog dialog;
    ASSERT_EQ(dialog.topics->count(), 27);
    EXPECT_EQ(dialog.topics->item(15)->text(), "Alarmas");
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
    Q_EMIT dialog.topics->itemClicked(alarms);
    QApplication::processEvents();
    EXPECT_EQ(dialog.browser->source().fragment(), "alarmas");
    EXPECT_GT(dialog.browser->verticalScrollBar()->value(), 0);
    // The heading "Alarmas" is at the top of the pane.
    const QTextCursor top = dialog.browser->cursorForPosition(QPoint(10, 10));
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
    ASSERT_EQ(plain.count("autosuficiente", Qt::CaseInsensitive), 1);

    struct Row {
        QString typed;
        QString status;
        QString selected;
    };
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
    EXPECT_EQ(dialog.search_status->text(), "Coincidencia encontrada: autosuficiente");
    EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(HelpCenter, MissingManualLeavesThePaneEmpty) {
    test::TempDir root;
    QDir().mkpath(QString::fromStdString(root.file("assets")));  // an installed folder without "help"
    set_executable_dir_for_tests(root.path());
    HelpCenterDialog dialog;
    EXPECT_TRUE(dialog.browser->document()->isEmpty());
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
