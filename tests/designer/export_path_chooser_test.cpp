// Export path chooser: the save dialog's title, filter by format and suggested name; the
// chosen path comes back, a cancel gives the empty text; a review picture of the dialog.
#include "designer/export_path_chooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "tests/support/gui/snapshots.h"
#include "tests/support/data_root.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// Runs `act` on the modal file dialog once it is shown.
void when_dialog_open(std::function<void(QFileDialog*)> act) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, poll] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            act(dialog);
            return;
        }
        QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(0, *poll);
}

TEST(ExportPathChooser, OpensTheSaveDialogAndAnswersTheChoice) {
    test::TempDir dir;
    test::ScopedDataRoot root;  // the file dialog keeps its state in XDG_CONFIG_HOME/QtProject.conf
    QWidget window;
    window.resize(900, 600);
    window.show();
    const ExportPathSelector choose = make_export_path_chooser(&window);

    struct Case {
        const char* format;
        const char* filter;
        bool accept;
    };
    for (const Case& c : {Case{"XLSX", "Excel (*.xlsx)", true}, Case{"csv", "CSV (*.csv)", true},
                          Case{"CSV", "CSV (*.csv)", false}}) {
        SCOPED_TRACE(c.format);
        const std::string target = dir.file(std::string("salida_") + c.format);
        QString title, name;
        QStringList filters;
        when_dialog_open([&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            if (auto* edit = dialog->findChild<QLineEdit*>()) name = edit->text();
            if (std::string(c.format) == "XLSX") {
                dialog->resize(760, 480);
                test::save_snapshot(dialog, "export_path_chooser");
            }
            if (!c.accept) {
                dialog->reject();
                return;
            }
            dialog->selectFile(QString::fromStdString(target));
            static_cast<QDialog*>(dialog)->accept();
        });
        const std::string answer = choose(Json{{"format", c.format}}, "orva_log.xlsx");
        EXPECT_EQ(title.toStdString(), "Seleccionar destino de exportación");
        EXPECT_EQ(filters, QStringList{c.filter});
        EXPECT_EQ(name.toStdString(), "orva_log.xlsx");
        EXPECT_EQ(answer, c.accept ? target : std::string());
    }

    // A chooser whose window went away still opens a dialog of its own.
    auto* gone = new QWidget;
    const ExportPathSelector orphan = make_export_path_chooser(gone);
    delete gone;
    when_dialog_open([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(orphan(Json::object(), "a.csv"), "");
}

}  // namespace
}  // namespace orva
