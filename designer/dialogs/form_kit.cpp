/*
 * Supplies the building blocks that dialogs are assembled from: labelled rows, combos addressed by
 * key, preconfigured spin boxes, lookups over a widget's descendants, and a wrapper that turns
 * exceptions into a message box. The lookups search the whole child tree and return the first
 * match, so a duplicate tag or button text hides the later widgets. The wrapper reports through
 * ui_prompts(), so an installed replacement receives the error text.
 */
#include "designer/dialogs/form_kit.h"

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

#include "designer/dialogs/ui_prompts.h"

namespace orva {

QLabel* add_row(QFormLayout* form, const QString& label, QWidget* field) {
    auto* text = new QLabel(label);
    text->setBuddy(field);
    form->addRow(text, field);
    return text;
}

void KeyedCombo::add_keyed(const QString& label, const QString& key) { addItem(label, key); }

// An unknown key with fallback -1 leaves the current entry as it was; the default 0 takes the
// first entry unless the combo is empty.
void KeyedCombo::select_key(const QString& key, int fallback) {
    const int found = findData(key);
    if (found >= 0)
        setCurrentIndex(found);
    else if (fallback >= 0 && fallback < count())
        setCurrentIndex(fallback);
}

QString KeyedCombo::current_key() const {
    return currentIndex() < 0 ? QString() : currentData().toString();
}

QSpinBox* int_spin(int lo, int hi, int value, const QString& suffix, QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(lo, hi);
    spin->setSuffix(suffix);
    spin->setValue(value);
    return spin;
}

QDoubleSpinBox* real_spin(double lo, double hi, int decimals, double value, const QString& suffix,
                          QWidget* parent) {
    auto* spin = new QDoubleSpinBox(parent);
    // Decimals come first because the box rounds its range and value to the precision in force: at
    // Qt's default of 2, a value of 0.0005 would already have become 0.
    spin->setDecimals(decimals);
    spin->setRange(lo, hi);
    spin->setSuffix(suffix);
    spin->setValue(value);
    return spin;
}

QLabel* note(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #66758a;"));
    return label;
}

void set_test_id(QWidget* widget, const QString& id) { widget->setProperty("testId", id); }

QWidget* by_test_id(QWidget* root, const QString& id) {
    if (!root) return nullptr;
    for (QWidget* child : root->findChildren<QWidget*>())
        if (child->property("testId").toString() == id) return child;
    return nullptr;
}

QAbstractButton* find_button(QWidget* root, const QString& text) {
    if (!root) return nullptr;
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

void guarded(QWidget* parent, const QString& title, const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (const std::exception& error) {
        // Showing the box can throw too, and since the function is noexcept an exception escaping
        // here would end the program.
        try {
            ui_prompts().critical(parent, title, QString::fromUtf8(error.what()));
        } catch (...) {
        }
    } catch (...) {
        try {
            ui_prompts().critical(parent, title, QStringLiteral("Error inesperado."));
        } catch (...) {
        }
    }
}

}  // namespace orva
