// The studio's full gallery for inserting something new on a screen: catalogue skins, the
// built-in industrial image library, "Mi Galería" and reusable components in one searchable
// icon list, with import into "Mi Galería", its restore from the backup and deletion of the
// user's own items. Only returns the choice; the studio inserts it.
#pragma once
#include <QDialog>
#include <QString>
#include <QTimer>

#include <optional>

#include "core/base/json.h"
#include "designer/dialogs/gallery_icons.h"
#include "gallery/appearance_catalogue.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace orva {

class ComponentGalleryDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int REBUILD_DELAY_MS = 120;

    explicit ComponentGalleryDialog(QWidget* parent = nullptr);

    void rebuild();
    // Rebuilds once, REBUILD_DELAY_MS after the last call.
    void schedule_rebuild();
    void import_user_image();
    void restore_user_gallery();
    void delete_custom();
    void accept_selected();

    // Selects a category without scheduling a rebuild.
    void select_category(const QString& name);
    int rebuild_count() const { return rebuilds_; }
    const GalleryIconCache& icon_cache() const { return icons_; }

    std::optional<AppearanceSpec> selected_spec;
    std::optional<Json> selected_user_item;
    std::optional<Json> selected_component;

    QListWidget* list = nullptr;
    QLineEdit* search = nullptr;
    QComboBox* category = nullptr;
    QPushButton* import_btn = nullptr;
    QPushButton* delete_btn = nullptr;
    QPushButton* restore_btn = nullptr;
    QLabel* catalog_notice = nullptr;

private:
    QIcon component_icon(const Json& component);

    GalleryIconCache icons_{100};
    QTimer rebuild_timer_;
    Json rows_ = Json::array();  // the gallery index of the last rebuild
    int rebuilds_ = 0;
};

}  // namespace orva
