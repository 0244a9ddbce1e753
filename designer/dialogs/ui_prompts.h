// The one seam through which dialogs show message boxes, questions, file choosers, item
// and number prompts and the colour picker. The default answers with Qt's static dialogs;
// tests install a recording fake (tests/support/dialogs/recording_prompts.h) that keeps
// every (kind, title, text) and returns scripted answers.
#pragma once
#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace orva {

class UiPrompts {
public:
    virtual ~UiPrompts() = default;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    // Yes/No question, No by default; true for Yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // Chosen path, empty when cancelled.
    virtual QString save_file(QWidget* parent, const QString& title, const QString& suggested,
                              const QString& filter) = 0;
    virtual QString open_file(QWidget* parent, const QString& title, const QString& folder,
                              const QString& filter) = 0;
    // Chosen paths, empty when cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& folder,
                                   const QString& filter) = 0;
    virtual QString folder(QWidget* parent, const QString& title, const QString& folder) = 0;
    // nullopt when cancelled.
    virtual std::optional<QString> item(QWidget* parent, const QString& title, const QString& label,
                                        const QStringList& items, int current, bool editable) = 0;
    virtual std::optional<int> integer(QWidget* parent, const QString& title, const QString& label,
                                       int value, int lo, int hi) = 0;
    // A real number; nullopt when cancelled.
    virtual std::optional<double> real(QWidget* parent, const QString& title, const QString& label,
                                       double value, double lo, double hi, int decimals) = 0;
    // An invalid colour when cancelled.
    virtual QColor color(QWidget* parent, const QColor& initial, const QString& title) = 0;
    // One line of text; nullopt when cancelled.
    virtual std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                        const QString& value) = 0;
    // A box with three buttons; answers the index of the one pressed (0..2), -1 when closed.
    virtual int choice(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                       int default_button) = 0;
};

// The prompts in use (the Qt dialogs unless a test installed others).
UiPrompts& ui_prompts();
// Installs `prompts` (not owned) for every dialog; nullptr restores the Qt dialogs.
void set_ui_prompts(UiPrompts* prompts);

// Installs prompts for a scope and restores the previous ones after it.
class ScopedUiPrompts {
public:
    explicit ScopedUiPrompts(UiPrompts* prompts);
    ~ScopedUiPrompts();
    ScopedUiPrompts(const ScopedUiPrompts&) = delete;
    ScopedUiPrompts& operator=(const ScopedUiPrompts&) = delete;

private:
    UiPrompts* previous_;
};

}  // namespace orva
