// The studio's "Propiedades" dock: the record of the one selected scene item in nine tabs.
// `refresh` loads the form from the item's record; `apply` writes the form back into the
// record and onto the item and emits the item's `changed` once. The panel keeps no copy of
// the record and has no signals of its own. Loading and applying exclude each other, so a
// load never writes back and the panel's own `changed` never reloads it. The buttons' editors
// (colours, appearance, actions, alarm viewer, dynamics) are in properties_panel_editors.cpp.
#pragma once
#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "core/base/json.h"
#include "designer/hmi_graphics_object.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace orva {

class KeyedCombo;
class TagStore;

class PropertiesPanel : public QWidget {
    Q_OBJECT
public:
    // Screen names and alarm groups; export profiles, connectors, recipes and macros as
    // lists of records. A getter not given answers an empty list.
    using NamesGetter = std::function<QStringList()>;
    using RecordsGetter = std::function<Json()>;

    explicit PropertiesPanel(TagStore* tag_store, NamesGetter get_screen_names = {},
                             RecordsGetter get_export_profiles = {}, RecordsGetter get_connectors = {},
                             RecordsGetter get_recipes = {}, RecordsGetter get_macros = {},
                             NamesGetter get_alarm_groups = {}, QWidget* parent = nullptr);

    // Makes `item` current (nullptr: none; the form keeps showing the last object).
    void set_object(HmiGraphicsObject* item);
    HmiGraphicsObject* current() const { return current_.data(); }

    void refresh();
    void apply();
    // Refills the "TAG / valor" list, keeping the text shown.
    void reload_tags();

    // ---- editors (properties_panel_editors.cpp) --------------------------------------------
    void choose_color(bool off);
    void choose_text_color();
    void choose_line_color();
    void choose_shape_border_color();
    void reset_shape_border_color();
    void choose_button_pressed_color();
    // "Personalizar color al presionar" toggled (outside a load).
    void set_pressed_color_mode(bool custom);
    void choose_appearance();
    void edit_dynamics();
    void edit_actions();
    void edit_alarm_viewer();

    QTabWidget* tabs() const { return tabs_; }
    int text_tab_index() const { return text_tab_index_; }
    int shape_tab_index() const { return shape_tab_index_; }
    int input_tab_index() const { return input_tab_index_; }
    int data_tab_index() const { return data_tab_index_; }
    QLabel* info_label() const { return info_; }
    QPushButton* line_color_button() const { return line_color_button_; }

private:
    QWidget* general_tab();
    QWidget* appearance_tab();
    QWidget* text_tab();
    QWidget* shape_tab();
    QWidget* tag_tab();
    QWidget* input_tab();
    QWidget* data_tab();
    QWidget* actions_tab();
    QWidget* security_tab();
    void connect_controls();
    // Runs `body` (apply, an editor) so that no exception leaves the slot.
    void run(const QString& title, const std::function<void()>& body);
    void show_info(const QString& kind, const QString& name);
    // Repaint, one `changed`, reload.
    void notify();
    void load_colour_buttons();
    void load_shape();
    // The colour a line is drawn in: its border colour, else its colour, else the default
    // (also for an invalid colour).
    static QColor line_colour(const HmiObject& record);
    static constexpr const char* DEFAULT_LINE_COLOUR = "#2d84c6";

    QPointer<TagStore> tags_;
    NamesGetter get_screen_names_, get_alarm_groups_;
    RecordsGetter get_export_profiles_, get_connectors_, get_recipes_, get_macros_;

    QPointer<HmiGraphicsObject> current_;
    QMetaObject::Connection changed_connection_;
    bool busy_ = false;  // a load or an apply is running
    // The vertex text the last load showed; only a different text is parsed again.
    QString loaded_points_text_;

    QLabel* info_ = nullptr;
    QPushButton* line_color_button_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    int text_tab_index_ = -1;
    int shape_tab_index_ = -1;
    int input_tab_index_ = -1;
    int data_tab_index_ = -1;

    // General
    QLineEdit *id_ = nullptr, *name_ = nullptr, *text_ = nullptr;
    QDoubleSpinBox *x_ = nullptr, *y_ = nullptr, *width_ = nullptr, *height_ = nullptr;
    QDoubleSpinBox *rotation_ = nullptr, *opacity_ = nullptr;
    QCheckBox* locked_ = nullptr;
    // Apariencia
    QLineEdit* skin_ = nullptr;
    QPushButton *gallery_button_ = nullptr, *color_button_ = nullptr, *off_color_button_ = nullptr;
    QCheckBox* pressed_check_ = nullptr;
    QPushButton* pressed_button_ = nullptr;
    // Texto
    QFontComboBox* font_family_ = nullptr;
    QDoubleSpinBox* font_size_ = nullptr;
    QCheckBox *bold_ = nullptr, *italic_ = nullptr, *underline_ = nullptr;
    QPushButton* text_color_button_ = nullptr;
    KeyedCombo *align_h_ = nullptr, *align_v_ = nullptr;
    QCheckBox *word_wrap_ = nullptr, *bit_switch_show_text_ = nullptr, *button_show_text_ = nullptr;
    // Forma
    QCheckBox *bit_lamp_ = nullptr, *fill_ = nullptr, *border_ = nullptr;
    QPushButton *border_color_button_ = nullptr, *border_auto_button_ = nullptr;
    QDoubleSpinBox *line_width_ = nullptr, *corner_radius_ = nullptr;
    KeyedCombo* line_style_ = nullptr;
    QSpinBox* sides_ = nullptr;
    QLineEdit* points_ = nullptr;
    // TAG / Dinámica
    QComboBox* tag_ = nullptr;
    QDoubleSpinBox *min_ = nullptr, *max_ = nullptr, *decimals_ = nullptr;
    QPushButton* dynamics_button_ = nullptr;
    // Entrada Touch
    QCheckBox* input_enabled_ = nullptr;
    KeyedCombo* input_mode_ = nullptr;
    QSpinBox* max_length_ = nullptr;
    QCheckBox* password_ = nullptr;
    // Datos
    QLineEdit* trend_tags_ = nullptr;
    QDoubleSpinBox *history_minutes_ = nullptr, *history_rows_ = nullptr;
    QPushButton* alarm_viewer_button_ = nullptr;
    // Acciones
    QPushButton* actions_button_ = nullptr;
    // Seguridad
    KeyedCombo *view_permission_ = nullptr, *operate_permission_ = nullptr;
    QLineEdit *view_roles_ = nullptr, *operate_roles_ = nullptr;
};

}  // namespace orva
