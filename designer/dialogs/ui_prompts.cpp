/*
 * Routes message boxes, file pickers and input prompts through one replaceable interface, with
 * Qt's own dialogs as the default. ui_prompts() returns the installed object or, when none is set,
 * the Qt-backed one. A scoped installer swaps the object and puts the earlier one back on
 * destruction, so nested scopes must end in reverse order. The installed pointer is a plain global
 * that is neither locked nor deleted here, so its target has to outlive its installation.
 */
#include "designer/dialogs/ui_prompts.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>

#include <vector>

namespace orva {
namespace {

// Each call blocks until the user has answered. A cancelled picker gives an empty string, an empty
// list or an invalid colour, whereas the input prompts give nullopt, so that an accepted empty
// text or 0 can be told from a cancel.
class QtUiPrompts final : public UiPrompts {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::information(parent, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::warning(parent, title, text);
    }
    void critical(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::critical(parent, title, text);
    }
    bool question(QWidget* parent, const QString& title, const QString& text) override {
        // No is the default button, so pressing Enter straight away or closing the box answers
        // false.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) ==
               QMessageBox::Yes;
    }
    QString save_file(QWidget* parent, const QString& title, const QString& suggested,
                      const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, title, suggested, filter);
    }
    QString open_file(QWidget* parent, const QString& title, const QString& folder,
                      const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, title, folder, filter);
    }
    QStringList open_files(QWidget* parent, const QString& title, const QString& folder,
                           const QString& filter) override {
        return QFileDialog::getOpenFileNames(parent, title, folder, filter);
    }
    QString folder(QWidget* parent, const QString& title, const QString& folder) override {
        return QFileDialog::getExistingDirectory(parent, title, folder);
    }
    std::optional<QString> item(QWidget* parent, const QString& title, const QString& label,
                                const QStringList& items, int current, bool editable) override {
        bool ok = false;
        const QString chosen = QInputDialog::getItem(parent, title, label, items, current, editable, &ok);
        if (!ok) return std::nullopt;
        return chosen;
    }
    std::optional<int> integer(QWidget* parent, const QString& title, const QString& label, int value,
                               int lo, int hi) override {
        bool ok = false;
        // The literal 1 is the step of the spin arrows; lo and hi bound the input.
        const int chosen = QInputDialog::getInt(parent, title, label, value, lo, hi, 1, &ok);
        if (!ok) return std::nullopt;
        return chosen;
    }
    std::optional<double> real(QWidget* parent, const QString& title, const QString& label, double value,
                               double lo, double hi, int decimals) override {
        bool ok = false;
        const double chosen = QInputDialog::getDouble(parent, title, label, value, lo, hi, decimals, &ok);
        if (!ok) return std::nullopt;
        return chosen;
    }
    QColor color(QWidget* parent, const QColor& initial, const QString& title) override {
        return QColorDialog::getColor(initial, parent, title);
    }
    std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                const QString& value) override {
        bool ok = false;
        const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, value, &ok);
        if (!ok) return std::nullopt;
        return answer;
    }
    // Returns the position of the pressed button in the given list. Position also decides the
    // role: of three buttons the first accepts, the middle one is destructive and the last
    // rejects, which makes it the one Escape triggers. A single button gets the accept role,
    // because the test for the first comes first.
    int choice(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
               int default_button) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        // Kept in the caller's order, because QMessageBox lays buttons out by role and platform
        // and its own order can't give the index.
        std::vector<QAbstractButton*> made;
        for (int i = 0; i < buttons.size(); ++i) {
            const auto role = i == 0 ? QMessageBox::AcceptRole
                              : i == buttons.size() - 1 ? QMessageBox::RejectRole
                                                        : QMessageBox::DestructiveRole;
            made.push_back(box.addButton(buttons[i], role));
        }
        // An index outside the list, such as -1, leaves the default button to QMessageBox.
        if (default_button >= 0 && default_button < int(made.size()))
            box.setDefaultButton(qobject_cast<QPushButton*>(made[std::size_t(default_button)]));
        box.exec();
        for (std::size_t i = 0; i < made.size(); ++i)
            if (box.clickedButton() == made[i]) return int(i);
        // No listed button was pressed; an empty list ends here as well.
        return -1;
    }
};

QtUiPrompts& qt_prompts() {
    // Created on first use and never deleted, so a prompt requested during static destruction
    // still finds a live object.
    static QtUiPrompts* prompts = new QtUiPrompts;  // immortal
    return *prompts;
}

UiPrompts* installed = nullptr;

}  // namespace

// Fetch the reference for each prompt: one that is held on to does not follow a later
// installation.
UiPrompts& ui_prompts() { return installed ? *installed : qt_prompts(); }

// Passing nullptr brings the Qt dialogs back.
void set_ui_prompts(UiPrompts* prompts) { installed = prompts; }

// The initialiser saves the old pointer before the body overwrites it. With nothing installed
// before, it saves null, and the destructor thereby returns to the Qt dialogs.
ScopedUiPrompts::ScopedUiPrompts(UiPrompts* prompts) : previous_(installed) { installed = prompts; }

ScopedUiPrompts::~ScopedUiPrompts() { installed = previous_; }

}  // namespace orva
