// The form that declares one industrial tag by hand: name, serving device (or none, a
// memory tag), address in the device's notation, type, polling, write permission and
// description. S7 and Modbus addresses are parsed before the tag exists: an S7 address is
// written back in its canonical text, and an address whose own type is of another kind
// than the chosen type (flag, whole number, real, text) is refused.
#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

#include "core/base/json.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace orva {

class HmiProject;
class KeyedCombo;
class TagStore;

class IndustrialTagDialog : public QDialog {
    Q_OBJECT
public:
    static const QStringList TYPES;

    IndustrialTagDialog(HmiProject* project, TagStore* tags, QWidget* parent = nullptr);

    // {name, device_id, driver, address, type, poll_ms, writable, description}.
    Json values() const;
    // The address hint of a driver id (empty for drivers without one).
    static QString hint_for(const std::string& driver_id);
    // The refusal text for `address` on `driver_id` with the tag type `type`, or nullopt
    // when it is accepted; `canonical` gets the S7 canonical text.
    static std::optional<QString> check_address(const std::string& driver_id, const std::string& address,
                                                const std::string& type, std::string* canonical = nullptr);

    QLineEdit* name_edit() const { return name_; }
    KeyedCombo* device_combo() const { return device_; }
    QLineEdit* address_edit() const { return address_; }
    QComboBox* type_combo() const { return type_; }
    QSpinBox* poll_spin() const { return poll_; }
    QCheckBox* writable_box() const { return writable_; }
    QLineEdit* description_edit() const { return description_; }
    QLabel* hint_label() const { return hint_; }

public Q_SLOTS:
    void update_help();
    void validate_accept();

private:
    std::string current_driver() const;

    QPointer<HmiProject> project_;
    QPointer<TagStore> tags_;
    QLineEdit* name_ = nullptr;
    KeyedCombo* device_ = nullptr;
    QLineEdit* address_ = nullptr;
    QComboBox* type_ = nullptr;
    QSpinBox* poll_ = nullptr;
    QCheckBox* writable_ = nullptr;
    QLineEdit* description_ = nullptr;
    QLabel* hint_ = nullptr;
};

}  // namespace orva
