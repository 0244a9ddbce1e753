/*
 * Turns a header and rows into CSV bytes in memory, then replaces the target file with them.
 * write_viewer_csv opens the save file, hands the bytes to the replaceable write step and commits;
 * a failure at one of these steps returns its text. The write step is one shared static that
 * ScopedViewerFileOps swaps, so nested scopes must end in reverse order.
 */
#include "designer/dialogs/viewer_csv.h"

#include <QSaveFile>

#include <utility>

namespace orva {
namespace {

void append_field(QByteArray& out, const QString& field) {
    const QByteArray text = field.toUtf8();
    // Testing bytes is enough: UTF-8 encodes other characters with bytes of 0x80 and above, so
    // none can pass for a comma or quote.
    const bool quote = text.contains(',') || text.contains('"') || text.contains('\r') || text.contains('\n');
    if (!quote) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_line(QByteArray& out, const QStringList& fields) {
    for (int i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        append_field(out, fields[i]);
    }
    out += "\r\n";
}

std::optional<QString> plain_write(QSaveFile& file, const QByteArray& bytes) {
    // A short write counts as a failure, just as -1 does.
    if (file.write(bytes) == bytes.size()) return std::nullopt;
    return file.errorString();
}

ViewerFileWrite& file_write() {
    static ViewerFileWrite write = plain_write;
    return write;
}

}  // namespace

ScopedViewerFileOps::ScopedViewerFileOps(ViewerFileWrite write) : previous_(std::move(file_write())) {
    file_write() = std::move(write);
}

ScopedViewerFileOps::~ScopedViewerFileOps() { file_write() = std::move(previous_); }

QByteArray viewer_csv_bytes(const QStringList& header, const std::vector<QStringList>& rows) {
    QByteArray out("\xEF\xBB\xBF");
    append_line(out, header);
    for (const QStringList& row : rows) append_line(out, row);
    return out;
}

std::optional<QString> write_viewer_csv(const QString& path, const QStringList& header,
                                        const std::vector<QStringList>& rows) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    const QByteArray bytes = viewer_csv_bytes(header, rows);
    if (auto error = file_write()(file, bytes)) {
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

}  // namespace orva
