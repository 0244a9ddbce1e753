// Viewer CSV files (alarm history, data records). Format: UTF-8 with a byte-order mark;
// fields separated by ","; a field is quoted with '"' only when it holds a comma, a quote,
// CR or LF, and a quote inside is doubled; every line (the header too) ends with CR LF.
// Cells are written as they are: no formula guard (readers expect the values unchanged).
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QSaveFile;

namespace orva {

// The write step of write_viewer_csv: the bytes into the open save file; the error text on
// failure. Tests replace it (ScopedViewerFileOps) to fail the way a full disk does.
using ViewerFileWrite = std::function<std::optional<QString>(QSaveFile& file, const QByteArray& bytes)>;

class ScopedViewerFileOps {
public:
    explicit ScopedViewerFileOps(ViewerFileWrite write);
    ~ScopedViewerFileOps();
    ScopedViewerFileOps(const ScopedViewerFileOps&) = delete;
    ScopedViewerFileOps& operator=(const ScopedViewerFileOps&) = delete;

private:
    ViewerFileWrite previous_;
};

QByteArray viewer_csv_bytes(const QStringList& header, const std::vector<QStringList>& rows);

// Writes the file anew through a QSaveFile, so a failed write leaves the previous file as
// it was. nullopt on success, else the error text to show.
std::optional<QString> write_viewer_csv(const QString& path, const QStringList& header,
                                        const std::vector<QStringList>& rows);

}  // namespace orva
