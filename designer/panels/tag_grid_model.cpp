/*
 * Serves the tag store's records to a table view and decides which rows the filter lets through.
 * reload() builds the rows, the name-to-row map and the device names inside one model reset. Cell
 * texts are not kept: data() looks the record up again on each call, so refresh_row() only has to
 * announce that a row changed. Edits go the other way, from setData() into the store, followed by
 * edited(). TagFilterProxy tests the search text against the string built at reload, but device,
 * driver and quality against the current record.
 */
#include "designer/panels/tag_grid_model.h"

#include <QBrush>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/cell_text.h"

namespace orva {
namespace {

// Indexed by the Column value, so the order here must match the enum, as it must in WIDTHS.
// headerData() turns an entry into a QString, which reads it as UTF-8; the accented titles depend
// on that.
const char* const HEADERS[TagGridModel::COLUMN_COUNT] = {
    "Nombre", "Dispositivo", "Dirección", "Tipo", "Driver", "Valor", "Calidad", "Timestamp", "Polling",
    "Write", "Error", "Descripción", "Kepware Driver", "Kepware Channel", "Kepware Device", "Write Status",
    "Write Error", "Last Write"};

// The record key shown by a plain column (nullptr: computed).
const char* shown_key(int column) {
    // NAME, DEVICE, POLLING and WRITE have no entry because text() handles them before its default
    // branch. A new column needs a key here or its own case in text(); with neither, a null key
    // reaches field_cell_text().
    switch (column) {
        case TagGridModel::ADDRESS: return "address";
        case TagGridModel::TYPE: return "type";
        case TagGridModel::DRIVER: return "driver";
        case TagGridModel::VALUE: return "value";
        case TagGridModel::QUALITY: return "quality";
        case TagGridModel::TIMESTAMP: return "timestamp";
        case TagGridModel::ERROR: return "error";
        case TagGridModel::DESCRIPTION: return "description";
        case TagGridModel::KEPWARE_DRIVER: return "kepware_driver";
        case TagGridModel::KEPWARE_CHANNEL: return "kepware_channel";
        case TagGridModel::KEPWARE_DEVICE: return "kepware_device";
        case TagGridModel::WRITE_STATUS: return "write_status";
        case TagGridModel::WRITE_ERROR: return "write_error";
        case TagGridModel::LAST_WRITE: return "last_write_timestamp";
        default: return nullptr;
    }
}

// Accepts a null record and gives empty text, so callers can pass the result of find() without a
// check of their own.
QString record_text(const Json* record, const char* key) {
    return record ? field_cell_text(*record, key) : QString();
}

}  // namespace

// In Column order; the panel applies these by index once the view has its model.
const int TagGridModel::WIDTHS[COLUMN_COUNT] = {280, 190, 300, 100, 160, 120, 100, 210, 90,
                                                70,  300, 260, 180, 180, 180, 130, 300, 210};

TagGridModel::TagGridModel(TagStore* tags, HmiProject* project, QObject* parent)
    : QAbstractTableModel(parent), tags_(tags), project_(project) {}

// Both flags() and setData() ask this function, so a column becomes editable and accepted for
// writing in one place. POLLING and WRITE appear here but not in shown_key(), since their text is
// computed.
const char* TagGridModel::edit_key(int column) {
    switch (column) {
        case ADDRESS: return "address";
        case TYPE: return "type";
        case DRIVER: return "driver";
        case VALUE: return "value";
        case POLLING: return "poll_ms";
        case WRITE: return "writable";
        case DESCRIPTION: return "description";
        default: return nullptr;
    }
}

QColor TagGridModel::quality_colour(const QString& quality) {
    if (quality == "GOOD") return QColor("#45d27a");
    // A missing quality is coloured like OFFLINE and STALE. Any other text that is not GOOD, such
    // as BAD, falls through to red; the comparison is case-sensitive.
    if (quality.isEmpty() || quality == "OFFLINE" || quality == "STALE") return QColor("#d5a13d");
    return QColor("#ef5a5a");
}

QColor TagGridModel::write_status_colour(const QString& status) {
    if (status == "OK") return QColor("#45d27a");
    if (status == "PENDING") return QColor("#d5a13d");
    if (status == "ERROR" || status == "REVERTED" || status == "VERIFY_FAILED" || status == "BLOCKED")
        return QColor("#ef5a5a");
    // A default QColor is invalid. refresh_row() then leaves the stored colour alone, and data()
    // returns no brush for it.
    return {};
}

QString TagGridModel::device_name(const std::string& device_id) const {
    // An id that the project does not list is shown as it is. The names date from the last
    // reload(), so a renamed device shows its old name until the next one.
    const auto it = device_names_.find(device_id);
    return it == device_names_.end() ? qs(device_id) : it->second;
}

QString TagGridModel::device_id_at(int row) const {
    // Returns the stored id and not the shown name, since two devices could share a name. The row
    // must be in range: name_at() does not check it.
    return record_text(tags_ ? tags_->find(name_at(row)) : nullptr, "device_id");
}

void TagGridModel::reload() {
    // The reset invalidates the indexes held by the view and the proxy, so a caller that wants to
    // keep the current cell must remember it by name.
    beginResetModel();
    rows_.clear();
    row_map_.clear();
    device_names_.clear();
    if (project_) {
        // Filled before the rows, because device_name() reads this map while the search text is
        // being built.
        for (const auto& [id, device] : project_->devices) device_names_[id] = qs(to_text(device.name));
    }
    if (tags_) {
        const std::vector<std::string> names = tags_->names();
        rows_.reserve(names.size());
        row_map_.reserve(names.size());
        for (const std::string& name : names) {
            const Json* record = tags_->find(name);
            Row row;
            row.name = name;
            const QString device = record ? device_name(to_text(record->value("device_id", Json("")))) : QString();
            // Lower-cased once here so that the filter can use a plain contains() with a
            // lower-case needle. The fields are joined by spaces, so a needle with a space in it
            // can match across the end of one field and the start of the next.
            row.haystack = QStringList{qs(name), record_text(record, "address"), record_text(record, "description"),
                                       record_text(record, "driver"), device}
                               .join(QLatin1Char(' '))
                               .toLower();
            row.write_colour = write_status_colour(record_text(record, "write_status"));
            // Taken before push_back(), when size() is still the index that the new row will get.
            row_map_[name] = static_cast<int>(rows_.size());
            rows_.push_back(std::move(row));
        }
    }
    endResetModel();
}

bool TagGridModel::refresh_row(const std::string& name) {
    const int row = row_of(name);
    // A row can outlive its tag until the next reload, so having a row is not enough: the store
    // must still know the name.
    if (row < 0 || !tags_ || !tags_->contains(name)) return false;
    Row& r = rows_[static_cast<std::size_t>(row)];
    const QColor colour = write_status_colour(record_text(tags_->find(name), "write_status"));
    // Keeps the last known colour. If the status goes from PENDING to an empty text, the amber
    // stays until a status with its own colour arrives or reload() starts afresh.
    if (colour.isValid()) r.write_colour = colour;
    // Covers columns 5 to 17, from VALUE to LAST_WRITE. NAME, DEVICE, ADDRESS, TYPE and DRIVER lie
    // outside the range and are not announced.
    Q_EMIT dataChanged(index(row, VALUE), index(row, LAST_WRITE), {Qt::DisplayRole, Qt::ForegroundRole});
    return true;
}

int TagGridModel::row_of(const std::string& name) const {
    const auto it = row_map_.find(name);
    return it == row_map_.end() ? -1 : it->second;
}

int TagGridModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no children, so the count must be 0
    // there.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TagGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QString TagGridModel::text(const Row& row, int column) const {
    const Json* record = tags_ ? tags_->find(row.name) : nullptr;
    switch (column) {
        case NAME: return qs(row.name);
        case DEVICE: return record && record->contains("device_id") ? device_name(to_text((*record)["device_id"])) : QString();
        // The 500 is only shown; nothing is written to a record that has no poll_ms.
        case POLLING: return record && record->contains("poll_ms") ? cell_text((*record)["poll_ms"]) : QStringLiteral("500");
        case WRITE: {
            // A tag counts as writable unless its record holds a "writable" value that is not
            // truthy.
            const bool writable = !record || !record->contains("writable") || truthy((*record)["writable"]);
            return writable ? QStringLiteral("Sí") : QStringLiteral("No");
        }
        default: return record_text(record, shown_key(column));
    }
}

QVariant TagGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    // The editor opens with the same text that the cell shows, including a computed one such as
    // the default 500.
    if (role == Qt::DisplayRole || role == Qt::EditRole) return text(row, index.column());
    if (role == Qt::ForegroundRole) {
        // The quality colour follows the live text, while the write-status colour comes from the
        // row, where it can outlast the status that set it.
        if (index.column() == QUALITY) return QBrush(quality_colour(text(row, QUALITY)));
        if (index.column() == WRITE_STATUS && row.write_colour.isValid()) return QBrush(row.write_colour);
    }
    return {};
}

QVariant TagGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return section >= 0 && section < COLUMN_COUNT ? QString(HEADERS[section]) : QVariant();
    return section + 1;
}

Qt::ItemFlags TagGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (edit_key(index.column())) f |= Qt::ItemIsEditable;
    return f;
}

// Only an editor's commit lands here: the grid never writes cells itself, so nothing a
// refresh shows is echoed back to the table (or, online, to the plant).
bool TagGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= static_cast<int>(rows_.size())) return false;
    const char* key = edit_key(index.column());
    const std::string name = rows_[static_cast<std::size_t>(index.row())].name;
    // The tag may have been removed while its row still waits for a rebuild; the edit is then
    // refused.
    if (!key || name.empty() || !tags_ || !tags_->contains(name)) return false;
    // The value is passed on as a JSON string for each column, so a typed 250 for poll_ms arrives
    // as "250" and not as a number.
    tags_->update_meta(name, key, Json(u8(value.toString())));
    Q_EMIT edited();
    return true;
}

// ---- filter ---------------------------------------------------------------------------

TagFilterProxy::TagFilterProxy(TagGridModel* grid, QObject* parent) : QSortFilterProxyModel(parent), grid_(grid) {
    setSourceModel(grid);
}

void TagFilterProxy::set_criteria(const QString& needle, const QString& device_id, const QString& driver,
                                  const QString& quality) {
    // The needle must already be lower case, because the haystack is and the match is
    // case-sensitive. All four values are set before the single invalidation, so no row is judged
    // by a mix of old and new criteria.
    needle_ = needle;
    device_id_ = device_id;
    driver_ = driver;
    quality_ = quality;
    invalidateFilter();
}

bool TagFilterProxy::filterAcceptsRow(int source_row, const QModelIndex&) const {
    if (!needle_.isEmpty() && !grid_->haystack(source_row).contains(needle_)) return false;
    // With only a search text active, the row is decided without a single record lookup.
    if (device_id_.isEmpty() && driver_.isEmpty() && quality_.isEmpty()) return true;
    const auto cell = [&](int column) { return grid_->index(source_row, column).data().toString(); };
    if (!device_id_.isEmpty()) {
        // The device column shows the name; the condition is on the id.
        if (grid_->device_id_at(source_row) != device_id_) return false;
    }
    if (!driver_.isEmpty() && cell(TagGridModel::DRIVER) != driver_) return false;
    // An exact comparison with the text of the cell, so the filter's choices must be spelled as in
    // the records.
    if (!quality_.isEmpty() && cell(TagGridModel::QUALITY) != quality_) return false;
    return true;
}

}  // namespace orva
