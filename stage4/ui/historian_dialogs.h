// The studio's historian editors: the manager of the project's `historian_tags` (a working
// copy, written back on Save) and the editor of one tag's configuration (enabled, mode,
// sample period, deadband, retention).
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include "core/base/json.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class QTableWidget;

namespace orva {

class HmiProject;
class KeyedCombo;
class TagStore;

class HistorianTagDialog : public QDialog {
    Q_OBJECT
public:
    HistorianTagDialog(const QStringList& tag_names, const QString& tag = {},
                       const std::optional<Json>& config = std::nullopt, QWidget* parent = nullptr);

    // (trimmed TAG text, {enabled, mode, sample_ms, deadband, retention_days}).
    std::pair<QString, Json> values() const;

    QComboBox* tag_field() const { return tag_; }
    QCheckBox* enabled_box() const { return enabled_; }
    KeyedCombo* mode_choice() const { return mode_; }
    QSpinBox* sample_spin() const { return sample_; }
    QDoubleSpinBox* deadband_spin() const { return deadband_; }
    QSpinBox* retention_spin() const { return retention_; }

private:
    QComboBox* tag_;
    QCheckBox* enabled_;
    KeyedCombo* mode_;
    QSpinBox* sample_;
    QDoubleSpinBox* deadband_;
    QSpinBox* retention_;
};

class HistorianManagerDialog : public QDialog {
    Q_OBJECT
public:
    HistorianManagerDialog(HmiProject& project, TagStore* tags, QWidget* parent = nullptr);

    const Json& working() const { return working_; }
    QTableWidget* table() const { return table_; }

    // The editor runs modally; tests drive it with a ModalDriver.
    void add_tag();
    void edit_tag();
    void remove_tag();
    void save();

Q_SIGNALS:
    void changed();

private:
    void rebuild(const QString& select = {});
    // Applies an accepted editor: drops `old_tag` when renamed, stores under the new TAG.
    void store(const QString& old_tag, const std::pair<QString, Json>& edited);

    HmiProject& project_;
    QStringList tag_names_;
    Json working_;
    QTableWidget* table_;
};

}  // namespace orva
