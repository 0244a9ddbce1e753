// The on-screen keyboard of panel PCs: a modal, always-on-top dialog drawn by the program
// (never the system's keyboard), a numeric keypad for numbers and an alphabetic keyboard for
// text, sized by the runtime settings' virtual_keyboard_scale_percent (60..140), laid out by
// virtual_keyboard_layout ("es" adds "Ñ") and placed by virtual_keyboard_position ("auto",
// "center", "bottom").
#pragma once
#include <QDialog>
#include <QRect>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"

class QLineEdit;
class QPushButton;

namespace orva {

struct KeyboardOptions {
    std::string title = "Ingresar valor";
    Json value = "";             // initial text (null: empty)
    std::string mode = "alphanumeric";
    Json settings = nullptr;     // runtime settings record (null: empty)
    Json minimum = nullptr;      // null: no limit; keeps its JSON number type for messages
    Json maximum = nullptr;
    Json decimals = 0;
    Json max_length = 64;
    bool password = false;
};

class OrvaVirtualKeyboardDialog : public QDialog {
    Q_OBJECT
public:
    explicit OrvaVirtualKeyboardDialog(const KeyboardOptions& options = {}, QWidget* parent = nullptr);

    Json settings;
    std::string mode;  // "numeric" or "alphanumeric"
    Json minimum;
    Json maximum;
    int decimals = 0;
    int max_length = 64;
    Json result_value;  // null until accepted

    // The outcome of the numeric accept rules: the value, or the warning text.
    struct NumericResult {
        Json value;
        std::string warning;
        bool ok() const { return warning.empty(); }
    };
    static NumericResult evaluate_numeric(const std::string& text, const Json& minimum, const Json& maximum,
                                          int decimals);
    // Where the dialog goes on a monitor's available area (after shrinking to fit).
    static QRect place_on_area(const QSize& dialog, const QRect& area, const std::string& position);

    // Accept key: validates; on success stores result_value and closes as accepted, else
    // shows the warning (through warning_sink) and stays open. Returns whether it accepted.
    bool try_accept();
    // Presses a key by its label as the operator would ("7", "⌫", "⇧ Mayús", ...).
    void press_key(const QString& label);

    QLineEdit* editor() const { return editor_; }
    std::vector<QPushButton*> keys() const { return keys_; }
    bool shift_on() const { return shift_; }
    bool replace_on() const { return replace_; }
    int key_width() const { return key_w_; }
    int key_height() const { return key_h_; }
    double scale() const { return scale_; }

    // Shows a warning box; tests replace it to read the text instead.
    std::function<void(const QString& title, const QString& text)> warning_sink;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* make_key(const QString& label, int span = 1);
    void build_numeric();
    void build_alphanumeric();
    void type_text(const QString& text);
    void type_letter(QPushButton* key);
    void backspace();
    void clear_editor();
    void toggle_sign();
    void relabel_letters();

    QLineEdit* editor_ = nullptr;
    std::vector<QPushButton*> keys_;
    std::vector<QPushButton*> letter_keys_;
    bool shift_ = false;
    bool replace_ = false;
    double scale_ = 1.0;
    int key_w_ = 64;
    int key_h_ = 56;
};

// Numeric entry: (accepted value, true), or (current, false) when rejected.
std::pair<Json, bool> edit_numeric(QWidget* parent, const std::string& title, const Json& current,
                                   const Json& minimum = nullptr, const Json& maximum = nullptr,
                                   const Json& decimals = 0, const Json& settings = nullptr);
// Text entry: (accepted text, true), or (current, false) when rejected.
std::pair<Json, bool> edit_text(QWidget* parent, const std::string& title, const Json& current,
                                const Json& max_length = 64, bool password = false,
                                const Json& settings = nullptr);

}  // namespace orva
