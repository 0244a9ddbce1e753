// The pieces the dynamics editor is built from: a colour button, an editable combo of tag
// names (many combos may share one name model), a condition editor (tag, operator, value),
// the image selector of one image state and the picker that chooses an image from the
// gallery index (built-in library and "Mi Galería"). Values stay in the widgets until the
// editor reads them; only the selector's "Buscar nueva…" writes, into the user gallery.
#pragma once
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>

#include "core/base/json.h"
#include "designer/dialogs/gallery_icons.h"

class QAbstractItemModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QObject;
class QStringListModel;

namespace orva {

class TagStore;

// A button showing its colour ("#rrggbb") as upper-case text on that colour; a click picks
// another through the colour prompt.
class ColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorButton(const QString& color = QStringLiteral("#2d84c6"), QWidget* parent = nullptr);
    QString color() const { return color_; }
    void set_color(const QString& color);
    void choose();

private:
    QString color_;
};

// The tag names of a table as a list model: an empty first entry, then names() (read once).
QStringListModel* make_tag_name_model(const TagStore* tags, QObject* parent);

// Editable combo of tag names; a typed name that is not listed is kept.
class TagCombo : public QComboBox {
    Q_OBJECT
public:
    explicit TagCombo(const TagStore* tags, QWidget* parent = nullptr);
    // Over a name model that other combos share (not owned).
    explicit TagCombo(QAbstractItemModel* names, QWidget* parent = nullptr);

private:
    void setup(QAbstractItemModel* names);
};

class ConditionEditor : public QWidget {
    Q_OBJECT
public:
    explicit ConditionEditor(const TagStore* tags, QWidget* parent = nullptr);
    ConditionEditor(QAbstractItemModel* names, QWidget* parent);
    // tag, operator (upper case; one outside the list keeps the selection) and value text.
    void load(const Json& row);
    // {tag (trimmed), operator, value (the text as typed)}
    Json value_dict() const;

    TagCombo* tag = nullptr;
    QComboBox* op = nullptr;
    QLineEdit* value = nullptr;

private:
    void build(TagCombo* combo);
    void update_value_enabled();
};

// The picture of one image state: chosen from the gallery, imported from a file, or (when
// offered) the object's own current image.
class ImageStateSelector : public QWidget {
    Q_OBJECT
public:
    explicit ImageStateSelector(const QString& help, bool allow_use_current = false, QWidget* parent = nullptr);
    void load(const std::string& image_b64 = {}, const std::string& image_name = {},
              std::optional<bool> use_current = std::nullopt);
    void clear_image();
    // {use_current_as_false, image_b64, image_name}
    Json value_dict() const;
    void set_help(const QString& help);

    void choose_from_gallery();
    void browse_new();

    QCheckBox* use_current = nullptr;  // only when offered
    QLabel* status = nullptr;
    QPushButton* gallery_button = nullptr;
    QPushButton* browse_button = nullptr;
    QPushButton* clear_button = nullptr;

private:
    void use_current_toggled();
    void show_name();
    void take(const Json& item, const std::string& name);

    std::string image_b64_;
    std::string image_name_;
    QLabel* help_ = nullptr;
};

// Chooses one image of the gallery index; `selected_item` is the hydrated record.
class GalleryImagePickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit GalleryImagePickerDialog(QWidget* parent = nullptr);
    void rebuild();
    void accept_selected();

    std::optional<Json> selected_item;
    QLineEdit* search = nullptr;
    QListWidget* list = nullptr;
    QLabel* info = nullptr;

private:
    void current_changed(QListWidgetItem* item);

    Json rows_ = Json::array();
    GalleryIconCache icons_{96};
};

}  // namespace orva
