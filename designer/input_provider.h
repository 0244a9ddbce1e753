// Where a screen's input objects get the operator's number or text from: the on-screen
// keyboard or Qt's plain input dialog, as the request says. The item builds the request by
// its rules; tests hand the scene a scripted provider instead of modal dialogs.
#pragma once
#include <optional>
#include <string>

#include "core/base/json.h"

class QWidget;

namespace orva {

struct NumericInputRequest {
    QWidget* parent = nullptr;
    bool virtual_keyboard = false;  // on-screen keyboard, else the plain dialog
    std::string title;
    std::string label;  // plain dialog only
    Json current = 0.0;
    Json minimum;
    Json maximum;
    Json decimals = 0;
    Json settings = Json::object();  // runtime keyboard settings
};

struct TextInputRequest {
    QWidget* parent = nullptr;
    bool virtual_keyboard = false;
    std::string title;
    std::string label;
    std::string current;
    Json max_length = 64;
    bool password = false;
    Json settings = Json::object();
};

class InputProvider {
public:
    virtual ~InputProvider() = default;
    // The accepted entry, or nullopt when cancelled.
    virtual std::optional<Json> get_number(const NumericInputRequest& request) = 0;
    virtual std::optional<std::string> get_text(const TextInputRequest& request) = 0;
};

// The real provider: edit_numeric / edit_text, or QInputDialog.
class DialogInputProvider : public InputProvider {
public:
    std::optional<Json> get_number(const NumericInputRequest& request) override;
    std::optional<std::string> get_text(const TextInputRequest& request) override;
};

}  // namespace orva
