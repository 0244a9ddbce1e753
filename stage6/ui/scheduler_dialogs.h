// The studio editors of scheduled events: the manager of the scheduler switch and the event
// list (saved, with `changed`, on Save; `tick_ms` kept) and the editor of one event (mode,
// time, interval, weekdays, actions).
#pragma once
#include <QDialog>

#include <array>
#include <optional>

#include "core/base/json.h"
#include "stage6/ui/record_list_editor.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;

namespace orva {

class HmiProject;
class KeyedCombo;

class ScheduleItemDialog : public QDialog {
    Q_OBJECT
public:
    ScheduleItemDialog(HmiProject& project, const Json* row = nullptr, QWidget* parent = nullptr);

    Json value() const;
    void edit_actions();

    QLineEdit* name_field() const { return name_; }
    QCheckBox* enabled_box() const { return enabled_; }
    KeyedCombo* mode_choice() const { return mode_; }
    QTimeEdit* time_field() const { return time_; }
    QSpinBox* interval_field() const { return interval_; }
    const std::array<QCheckBox*, 7>& day_boxes() const { return days_; }
    QPushButton* actions_button() const { return actions_; }

private:
    void refresh();

    HmiProject& project_;
    Json record_;
    QLineEdit* name_;
    QCheckBox* enabled_;
    KeyedCombo* mode_;
    QTimeEdit* time_;
    QSpinBox* interval_;
    std::array<QCheckBox*, 7> days_{};
    QPushButton* actions_;
};

class SchedulerManagerDialog : public RecordListEditor {
    Q_OBJECT
public:
    explicit SchedulerManagerDialog(HmiProject& project, QWidget* parent = nullptr);
    QCheckBox* scheduler_box() const { return enabled_; }

protected:
    QStringList cells(const Json& row) const override;
    std::optional<Json> edit_row(const Json* row) override;
    bool confirm_remove() override;
    void write_back() override;

private:
    HmiProject& project_;
    Json settings_;
    QCheckBox* enabled_;
};

}  // namespace orva
