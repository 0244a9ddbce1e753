// The TAG grid's table model and its filter: the model reads every cell from the live tag
// table (it holds only the row order, the row map, each row's search text and the last
// write-status colour); user edits of the seven engineering columns go to update_meta.
// The filter shows rows by search text, device id, driver and quality; it never sorts.
#pragma once
#include <QAbstractTableModel>
#include <QColor>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>

#include <string>
#include <unordered_map>
#include <vector>

namespace orva {

class HmiProject;
class TagStore;

class TagGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        NAME, DEVICE, ADDRESS, TYPE, DRIVER, VALUE, QUALITY, TIMESTAMP, POLLING, WRITE, ERROR,
        DESCRIPTION, KEPWARE_DRIVER, KEPWARE_CHANNEL, KEPWARE_DEVICE, WRITE_STATUS, WRITE_ERROR,
        LAST_WRITE, COLUMN_COUNT
    };
    static const int WIDTHS[COLUMN_COUNT];

    TagGridModel(TagStore* tags, HmiProject* project, QObject* parent = nullptr);

    // Refills from the table (a model reset).
    void reload();
    // Repaints the live cells of one tag's row; false when the tag has no row or is gone.
    bool refresh_row(const std::string& name);

    int row_of(const std::string& name) const;  // -1 when absent
    const std::string& name_at(int row) const { return rows_[static_cast<std::size_t>(row)].name; }
    const QString& haystack(int row) const { return rows_[static_cast<std::size_t>(row)].haystack; }
    QString device_name(const std::string& device_id) const;
    QString device_id_at(int row) const;
    // The record key a column edits; nullptr for a read-only column.
    static const char* edit_key(int column);
    static QColor quality_colour(const QString& quality);
    // The write-status colour, or an invalid colour for a status that keeps the old one.
    static QColor write_status_colour(const QString& status);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

Q_SIGNALS:
    // A user edit reached the tag table.
    void edited();

private:
    struct Row {
        std::string name;
        QString haystack;  // name, address, description, driver and device name, lower case
        QColor write_colour;
    };
    QString text(const Row& row, int column) const;

    QPointer<TagStore> tags_;
    QPointer<HmiProject> project_;
    std::vector<Row> rows_;
    std::unordered_map<std::string, int> row_map_;
    std::unordered_map<std::string, QString> device_names_;
};

class TagFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TagFilterProxy(TagGridModel* grid, QObject* parent = nullptr);
    // Empty values are inactive conditions. Re-filters every row.
    void set_criteria(const QString& needle, const QString& device_id, const QString& driver,
                      const QString& quality);
    bool quality_active() const { return !quality_.isEmpty(); }

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    TagGridModel* grid_;
    QString needle_, device_id_, driver_, quality_;
};

}  // namespace orva
