// The studio's "Biblioteca" dock: every object kind of the widget registry as a tree by
// category (character-code order), a search filter, and the import of image files as new
// image objects. It inserts nothing itself: each choice goes out as a new object through
// object_requested.
#pragma once
#include <QString>
#include <QWidget>

#include "core/hmi_object.h"

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace orva {

class LibraryPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int KIND_ROLE = Qt::UserRole;
    // Larger image files are refused unread.
    static constexpr qint64 MAX_IMAGE_BYTES = 25 * 1024 * 1024;

    explicit LibraryPanel(QWidget* parent = nullptr);

    QTreeWidget* tree() const { return tree_; }
    QLineEdit* search_edit() const { return search_; }

public Q_SLOTS:
    void import_image();
    void apply_filter(const QString& text);

Q_SIGNALS:
    void object_requested(const orva::HmiObject& object);

private:
    void choose(QTreeWidgetItem* item);

    QLineEdit* search_ = nullptr;
    QTreeWidget* tree_ = nullptr;
};

}  // namespace orva
