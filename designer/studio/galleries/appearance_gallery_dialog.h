// Chooses a new look for one screen object: any skin of the appearance catalogue (of any
// kind) or an image of the gallery index. Only returns the choice; the caller changes the
// object's visual type. Also installs itself as the properties panel's appearance chooser.
#pragma once
#include <QDialog>
#include <QString>

#include <optional>
#include <string>

#include "core/base/json.h"
#include "designer/dialogs/gallery_icons.h"
#include "gallery/appearance_catalogue.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace orva {

class AppearanceGalleryDialog : public QDialog {
    Q_OBJECT
public:
    explicit AppearanceGalleryDialog(std::string current_kind = {}, std::string current_appearance = "default",
                                     QWidget* parent = nullptr);

    void rebuild();
    void selection_changed();
    void accept_selected();

    std::optional<AppearanceSpec> selected_spec;
    std::optional<Json> selected_user_item;

    QLineEdit* search = nullptr;
    QComboBox* category = nullptr;
    QListWidget* list = nullptr;
    QLabel* description = nullptr;

private:
    std::string current_kind_;
    std::string current_appearance_;
    GalleryIconCache icons_{100};
};

// Makes the properties panel's appearance chooser run this dialog modally.
void install_appearance_chooser();

}  // namespace orva
