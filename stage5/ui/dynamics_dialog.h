// The modal editor of one screen object's dynamics (the `dynamics` entry of its bindings):
// ten tabs, one per section of the record, a live value line for the tag of the tab shown,
// and OK, which validates every enabled section and stores the record in the item only
// when nothing is wrong. Cancel and the close button store nothing.
#pragma once
#include <QDialog>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <string>

#include "core/base/json.h"

class QCheckBox;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QStringListModel;
class QTabWidget;
class QWidget;

namespace orva {

class ConditionEditor;
class HmiGraphicsObject;
class ImageStateSelector;
class TagStore;

class DynamicsDialog : public QDialog {
    Q_OBJECT
public:
    // Tab order of the sections ("move" 0 ... "image_multistate" 9).
    static int tab_index(const QString& section);

    DynamicsDialog(HmiGraphicsObject* hmi_object, TagStore* tag_store,
                   const QString& initial_tab = QStringLiteral("general"), QWidget* parent = nullptr);
    ~DynamicsDialog() override;

    // The record made from the widgets, normalised.
    Json build_config() const;
    // The errors of a record, in section order (empty: it may be stored).
    QStringList validate(const Json& config) const;
    void save_and_accept();
    void done(int result) override;

    // The tag whose value the live line shows (that of the tab shown, trimmed).
    QString active_tag() const;
    void refresh_current_value();

    // The widget of a record field ("move.x_from", "blink.period_ms", ...), or nullptr.
    QWidget* field(const std::string& section_key) const;
    QCheckBox* enabled_box(const std::string& section) const;
    ConditionEditor* condition(const std::string& section) const;

    HmiGraphicsObject* item = nullptr;
    TagStore* tags = nullptr;
    Json cfg;
    QTabWidget* tabs = nullptr;
    QLabel* current_value = nullptr;
    ImageStateSelector* false_image = nullptr;
    ImageStateSelector* true_image = nullptr;

    struct StateRow {
        QGroupBox* group = nullptr;
        QDoubleSpinBox* value = nullptr;
        ImageStateSelector* image = nullptr;
        QString label;
    };
    std::array<StateRow, 4> state_rows;

private:
    QWidget* add_field(const std::string& section, const std::string& key, QWidget* widget);
    QCheckBox* add_enabled(const std::string& section, const QString& text);
    QWidget* build_tab(int index);
    void add_ratio_group(QFormLayout* form, const std::string& section);
    void load();
    void stop_listening();

    QStringListModel* names_ = nullptr;  // shared by every tag combo
    std::map<std::string, QWidget*> fields_;
    std::map<std::string, ConditionEditor*> conditions_;
    Json extra_states_ = Json::array();  // stored states after the fourth, kept as they are
    QMetaObject::Connection tag_connection_;
};

}  // namespace orva
