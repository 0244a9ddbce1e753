// The studio's compiler dock panel: the diagnostics of the last compile, a one-line verdict
// and the button that opens the report folder.
#pragma once
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "compiler/diagnostic.h"
#include "core/base/json.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace orva {

class CompilerPanel : public QWidget {
    Q_OBJECT
public:
    // Opens a folder address in the desktop's file manager (QDesktopServices by default).
    using FolderOpener = std::function<void(const QUrl&)>;

    explicit CompilerPanel(QWidget* parent = nullptr);

    // Shows a result; report_files is the map write_reports returned (kept as a copy).
    void set_result(const CompileResult& result, const Json& report_files = Json::object());
    // Opens the result's report folder; nothing before a result or without a folder.
    void open_report_folder();
    void set_folder_opener(FolderOpener opener);

    const std::optional<CompileResult>& result() const { return result_; }
    const Json& report_files() const { return report_files_; }
    QLabel* summary_label() const { return summary_; }
    QPushButton* open_button() const { return open_button_; }
    QTableWidget* table() const { return table_; }

private:
    std::optional<CompileResult> result_;
    Json report_files_ = Json::object();
    FolderOpener opener_;
    QLabel* summary_ = nullptr;
    QPushButton* open_button_ = nullptr;
    QTableWidget* table_ = nullptr;
};

}  // namespace orva
