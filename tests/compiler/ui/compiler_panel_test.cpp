// The compiler panel offscreen: the state before the first compile, rows and colours of a
// result with errors and warnings, the three verdicts, a second result replacing the rows,
// the button following report_dir, and the folder handed to the injected opener. Review
// pictures go to snapshots/compiler/.
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include "compiler/project_compiler.h"
#include "compiler/ui/compiler_panel.h"
#include "tests/support/gui/gui_events.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

// Builds a result by hand, without running the compiler: errors first, then warnings, then one
// INFO entry. The table therefore needs errors + warnings + 1 rows. With 2 and 3 that makes 6, and
// the INFO entry is row 5. An empty report_dir stands for reports that were not written.
CompileResult result_with(int errors, int warnings, const std::string& report_dir = {}) {
    CompileResult result;
    result.project_name = "Planta";
    result.created_at = "2026-01-02T03:04:05.000000+00:00";
    result.report_dir = report_dir;
    // The codes start at T002 while the locations count from 0, so the first error is T002 at
    // TAG/Presion_0.
    for (int i = 0; i < errors; ++i)
        result.diagnostics.push_back({"ERROR", "T00" + std::to_string(i + 2), "TAG/Presion_" + std::to_string(i),
                                      "TAG industrial sin dirección.", "Asigna NodeId/dirección PLC/registro."});
    for (int i = 0; i < warnings; ++i)
        result.diagnostics.push_back({"WARNING", "O005", "Pantalla/Principal/Objeto/Motor" + std::to_string(i),
                                      "Objeto parcialmente fuera de la pantalla.", "Revisa su posición o tamaño."});
    result.diagnostics.push_back({"INFO", "R704", "Release/Runtime", "El proyecto contiene 3 TAGs.", ""});
    return result;
}

// Returns the text colour of the severity cell as lower-case #rrggbb, the form QColor::name()
// gives. The row must exist, because item() returns null for a missing cell.
QString severity_color(const CompilerPanel& panel, int row) {
    return panel.table()->item(row, 0)->foreground().color().name();
}

// Gives the panel a fixed size, so the pictures of different states can be compared. Pending
// layout and paint events are run before the picture is taken.
void snapshot(CompilerPanel& panel, const char* name) {
    panel.resize(1100, 320);
    panel.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(test::save_snapshot(&panel, QString("compiler/") + name));
}

TEST(CompilerPanel, BeforeTheFirstCompile) {
    CompilerPanel panel;
    std::vector<QUrl> opened;
    // The injected opener only notes the URL, so no file manager is started by the test.
    panel.set_folder_opener([&](const QUrl& url) { opened.push_back(url); });
    EXPECT_EQ(panel.summary_label()->text(), "Sin compilar");
    EXPECT_EQ(panel.table()->rowCount(), 0);
    EXPECT_EQ(panel.table()->columnCount(), 5);
    const QStringList titles{"Nivel", "Código", "Ubicación", "Problema", "Sugerencia"};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(panel.table()->horizontalHeaderItem(c)->text(), titles[c]);
    EXPECT_EQ(panel.table()->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    EXPECT_EQ(panel.table()->horizontalHeader()->sectionResizeMode(3), QHeaderView::Stretch);
    EXPECT_EQ(panel.open_button()->text(), "Abrir carpeta de reporte");
    EXPECT_FALSE(panel.open_button()->isEnabled());
    snapshot(panel, "panel_empty");
    // Tries both ways in: a click on the disabled button and a direct call. The second shows that
    // the opener stays unused even when the button's state is bypassed.
    test::left_click(panel.open_button(), panel.open_button()->rect().center());
    panel.open_report_folder();
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(panel.result().has_value());
}

TEST(CompilerPanel, ErrorsAndWarningsInRedAndAmber) {
    CompilerPanel panel;
    std::vector<QUrl> opened;
    panel.set_folder_opener([&](const QUrl& url) { opened.push_back(url); });
    // The "compiled" path is empty on purpose for the check below: the panel must give the record
    // back unchanged, with the empty entry included.
    const Json files = test::J(R"({"json": "/tmp/r/P_compile_report.json", "txt": "/tmp/r/P_compile_report.txt", "compiled": ""})");
    panel.set_result(result_with(2, 3, "/tmp/r"), files);
    EXPECT_EQ(panel.summary_label()->text(), "✖ 2 error(es) · 3 advertencia(s)");
    // The style sheet is searched for single parts, so other properties can be added without
    // touching this test.
    EXPECT_NE(panel.summary_label()->styleSheet().indexOf("#ff5b5b"), -1);
    EXPECT_NE(panel.summary_label()->styleSheet().indexOf("font-weight: 700"), -1);
    ASSERT_EQ(panel.table()->rowCount(), 6);
    // Rows keep the order of the diagnostics: 0 and 1 are errors, 2 to 4 warnings, and 5 is the
    // INFO entry.
    EXPECT_EQ(severity_color(panel, 0), "#ff5b5b");
    EXPECT_EQ(severity_color(panel, 1), "#ff5b5b");
    EXPECT_EQ(severity_color(panel, 2), "#f0b64a");
    EXPECT_EQ(severity_color(panel, 5), "#55c982");
    // Only the severity cell is coloured; no cell can be edited.
    const QColor plain = panel.table()->item(0, 1)->foreground().color();
    EXPECT_NE(plain.name(), "#ff5b5b");
    for (int c = 0; c < 5; ++c) EXPECT_FALSE(panel.table()->item(0, c)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(panel.table()->item(0, 2)->text(), "TAG/Presion_0");
    EXPECT_EQ(panel.table()->item(0, 4)->text(), "Asigna NodeId/dirección PLC/registro.");
    EXPECT_EQ(panel.report_files(), files);
    snapshot(panel, "panel_errors");

    ASSERT_TRUE(panel.open_button()->isEnabled());
    test::left_click(panel.open_button(), panel.open_button()->rect().center());
    // An ASSERT is needed here, because the next line would index an empty vector if the click had
    // opened nothing.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/tmp/r"));
}

TEST(CompilerPanel, VerdictsAndReplacedRows) {
    CompilerPanel panel;
    // The first result fills six rows and brings a report folder. The second must bring the table
    // down to two rows and leave nothing of the first behind.
    panel.set_result(result_with(2, 3, "/tmp/r"));
    panel.set_result(result_with(0, 1));
    EXPECT_EQ(panel.summary_label()->text(), "✓ Sin errores · 1 advertencia(s)");
    EXPECT_NE(panel.summary_label()->styleSheet().indexOf("#f0b64a"), -1);
    EXPECT_EQ(panel.table()->rowCount(), 2);
    EXPECT_EQ(panel.table()->item(0, 1)->text(), "O005");
    // Never written: the button stays disabled.
    EXPECT_FALSE(panel.open_button()->isEnabled());
    // The second result was set without a files argument, which must read back as an empty record.
    EXPECT_TRUE(panel.report_files().empty());
    snapshot(panel, "panel_warnings");

    // Only the INFO entry remains. It counts neither as an error nor as a warning, so the verdict
    // is the clean one although the table still has a row.
    panel.set_result(result_with(0, 0, "/tmp/r"));
    EXPECT_EQ(panel.summary_label()->text(), "✓ Compilación limpia");
    EXPECT_NE(panel.summary_label()->styleSheet().indexOf("#55c982"), -1);
    ASSERT_EQ(panel.table()->rowCount(), 1);
    EXPECT_EQ(panel.table()->item(0, 0)->text(), "INFO");
    EXPECT_EQ(severity_color(panel, 0), "#55c982");
    EXPECT_TRUE(panel.open_button()->isEnabled());
    snapshot(panel, "panel_clean");
}

TEST(CompilerPanel, ShowsARealCompile) {
    // The object reaches from x 900 to 1100 on a screen 1024 wide, so it lies partly outside and
    // gives O005. Its tag "Falta" is not defined anywhere in the payload.
    const Json payload = test::J(R"({"format": "ORVA-RUZI", "project": {"name": "Planta", "display": {"width": 800, "height": 600}},
      "screens": {"Principal": {"screen_id": "S1", "width": 1024, "height": 600, "background": "azul", "objects": [
        {"object_id": "B1", "screen_id": "S1", "name": "Motor1", "x": 900, "width": 200, "height": 40, "tag": "Falta"}]}}})");
    CompilerPanel panel;
    panel.set_result(ProjectCompiler(payload).compile());
    std::vector<std::string> codes;
    for (int r = 0; r < panel.table()->rowCount(); ++r) codes.push_back(panel.table()->item(r, 1)->text().toStdString());
    // Comparing the full list also fixes the order: screen findings come before object findings
    // and R704 closes the list. R704 is the INFO entry, so the summary counts only the other four.
    EXPECT_EQ(codes, (std::vector<std::string>{"S009", "S003", "O005", "O007", "R704"}));
    EXPECT_EQ(panel.summary_label()->text(), "✖ 2 error(es) · 2 advertencia(s)");
    snapshot(panel, "panel_real_compile");
}

}  // namespace
}  // namespace orva
