// Popups: project screens shown in windows of their own above the main view, opened and
// closed by the "OPEN_POPUP" and "CLOSE_POPUP" actions through the tag table's
// `popup_source`. Each window has its own scene (run mode), view and action engine. A
// closing window releases its momentary buttons, leaves the open list and is deleted
// later, never inside its own handlers. GUI thread only.
#pragma once
#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "core/action_engine.h"
#include "core/engine_refs.h"

namespace orva {

class HmiProject;
class HmiScene;
class HmiView;
class PopupWindow;
class TagStore;

class PopupController : public QObject, public PopupSource {
    Q_OBJECT
public:
    // Publishes itself as the tag table's `popup_source`.
    PopupController(HmiProject* project, TagStore* tags, ScreenSwitch change_screen = {},
                    SecuritySource* security_source = nullptr, QWidget* parent_window = nullptr);
    ~PopupController() override;

    // Replaces the project and / or the security engine given (null keeps the current one),
    // publishes again and closes the windows whose screen is gone or no longer visible.
    void configure(HmiProject* project = nullptr, SecuritySource* security_source = nullptr);
    // (ok, message); a modal popup returns when it has closed. Raises when the popup's size
    // settings are not numbers.
    OpResult open(const std::string& screen_name) override;
    OpResult close_current() override;
    void close_all();

    // The open windows in opening order.
    std::vector<PopupWindow*> windows() const;
    HmiProject* project() const { return project_; }
    TagStore* tags() const { return tags_; }
    const ScreenSwitch& change_screen() const { return change_screen_; }

private:
    friend class PopupWindow;
    bool may_see(const std::string& screen_name);
    void close_window(PopupWindow* window);

    HmiProject* project_;
    TagStore* tags_;
    ScreenSwitch change_screen_;
    SecuritySource* security_;
    QPointer<QObject> security_object_;
    bool security_is_object_ = false;
    QPointer<QWidget> parent_window_;
    std::vector<QPointer<PopupWindow>> open_;
};

class PopupWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int MIN_WIDTH = 320;
    static constexpr int MIN_HEIGHT = 240;

    PopupWindow(PopupController* controller, const std::string& screen_name, QWidget* parent = nullptr);
    ~PopupWindow() override;

    const std::string& screen_name() const { return screen_name_; }
    bool closing() const { return closing_; }
    HmiScene* scene() const { return scene_.get(); }
    HmiView* view() const { return view_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class PopupController;
    QPointer<PopupController> controller_;
    std::string screen_name_;
    std::unique_ptr<ActionEngine> actions_;
    std::unique_ptr<HmiScene> scene_;
    HmiView* view_ = nullptr;
    bool closing_ = false;
};

}  // namespace orva
