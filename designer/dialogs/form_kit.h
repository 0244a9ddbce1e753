// Form kit of the dialogs: labelled form rows, combos that carry keys, spin boxes that take
// their range before their value (so a stored out-of-range value is clamped), the grey note,
// the `testId` lookup of unnamed inputs, lookup of buttons by text, and the catch-all that
// every slot runs its body in.
#pragma once
#include <QComboBox>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <exception>
#include <functional>

class QAbstractButton;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QSpinBox;

namespace orva {

// A form row whose label is a QLabel holding `label`; answers the label.
QLabel* add_row(QFormLayout* form, const QString& label, QWidget* field);

// A combo whose entries carry a key (the entry's data).
class KeyedCombo : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void add_keyed(const QString& label, const QString& key);
    // Selects the entry of `key`, else the entry `fallback` (nothing when out of range).
    void select_key(const QString& key, int fallback = 0);
    // The key of the current entry; empty without one.
    QString current_key() const;
};

// Range first, then the value (clamped to the range).
QSpinBox* int_spin(int lo, int hi, int value, const QString& suffix = {}, QWidget* parent = nullptr);
QDoubleSpinBox* real_spin(double lo, double hi, int decimals, double value, const QString& suffix = {},
                          QWidget* parent = nullptr);

// A word-wrapped grey ("#66758a") explanatory label.
QLabel* note(const QString& text, QWidget* parent = nullptr);

// Tags an input that must stay unnamed (search lines, loose boxes) for tests.
void set_test_id(QWidget* widget, const QString& id);

// The descendant of `root` tagged `id`, or nullptr.
QWidget* by_test_id(QWidget* root, const QString& id);
template <typename T>
T* by_test_id(QWidget* root, const QString& id) {
    return qobject_cast<T*>(by_test_id(root, id));
}

// The descendant button whose text is exactly `text`, or nullptr.
QAbstractButton* find_button(QWidget* root, const QString& text);

// Runs `body`; an exception is shown in a critical box titled `title` and swallowed, so it
// never leaves a Qt slot, timer or handler.
void guarded(QWidget* parent, const QString& title, const std::function<void()>& body) noexcept;

}  // namespace orva
