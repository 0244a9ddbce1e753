/*
 * Builds the save dialog that asks where an export goes. The returned callable keeps a guarded
 * pointer to the owner, so it may outlive that window and then opens the dialog without a parent.
 * Each call makes a new dialog and blocks until it closes.
 */
#include "designer/export_path_chooser.h"

#include <QFileDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "core/base/coerce.h"
#include "core/base/strings.h"

namespace orva {

QString export_path_filter(const Json& profile) {
    // A profile that isn't an object or has no format reads as empty text and so gets the CSV
    // filter.
    const Json format = profile.is_object() ? profile.value("format", Json("")) : Json("");
    return upper_text(format) == "XLSX" ? QStringLiteral("Excel (*.xlsx)") : QStringLiteral("CSV (*.csv)");
}

ExportPathSelector make_export_path_chooser(QWidget* parent) {
    QPointer<QWidget> owner(parent);
    return [owner](const Json& profile, const std::string& suggested) -> std::string {
        QFileDialog dialog(owner.data(), QString::fromUtf8(EXPORT_PATH_DIALOG_TITLE), qs(suggested),
                           export_path_filter(profile));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (dialog.exec() != QDialog::Accepted) return {};
        const QStringList files = dialog.selectedFiles();
        return files.isEmpty() ? std::string() : u8(files.first());
    };
}

}  // namespace orva
