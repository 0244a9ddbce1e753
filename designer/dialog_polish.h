// Dialog polish: one application-wide event filter that decorates every dialog shortly after
// it is shown (field help from the hint tables, a help action in line edits, window, button
// and tab icons, button tooltips) and clamps it to the usable area of its monitor, giving a
// tall dialog a scrolling body with its button boxes pinned below. It never consumes an event
// and never changes what a dialog edits. GUI thread only.
#pragma once
#include <QDialog>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QHash>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QCoreApplication;
class QEvent;
class QWidget;

namespace orva {

// Plain text of a label: HTML tags become blanks, character references are decoded, "&"
// marks are dropped, white space is collapsed and trimmed.
QString _plain(const QString& text);
// Folded key: the plain text in lower case without trailing ":", accents and "ñ" folded.
QString _key(const QString& text);
// Rich-text field help for a label: "<b>label</b><br>hint", both escaped.
QString help_for(const QString& label);

// Decorates and clamps a dialog at once; anything that is not a QDialog is ignored.
void polish_dialog(QWidget* widget);

// Moves everything but the button boxes of a dialog with a vertical box top layout into a
// frameless scrolling body, the buttons pinned below it; once per dialog. The polish does it
// for a dialog taller than its screen. A dialog calls it itself when its rows must keep their
// heights at any dialog height (word-wrapped notes in a form have a height for width, which a
// window's own size does not honour; the scroll area does).
void scroll_dialog_body(QDialog* dialog);

// The hint tables, keys folded, in match order.
const std::vector<std::pair<QString, QString>>& field_help_table();
const std::vector<std::pair<QString, QString>>& keyword_help_table();
const std::vector<std::pair<QString, QString>>& button_help_table();
// The icon names given by the rule tables for a folded text (empty: no icon).
QString dialog_icon_for(const QString& folded_title);
QString button_icon_for(const QString& folded_text);
QString tab_icon_for(const QString& folded_text);
// The BUTTON_HELP description for a folded button text (empty: none).
QString button_help_for(const QString& folded_text);

// The size clamp as a pure function of the usable area and the dialog's sizes.
struct DialogClampInput {
    QRect area;          // usable area of the monitor
    QSize size;          // the dialog's size (without frame)
    QSize frame_size;    // its frame size (invalid: the same as size)
    QSize hint;          // size hint (invalid: unreadable)
    QSize minimum_hint;  // minimum size hint (invalid: unreadable)
    QSize minimum;       // current minimum size
};
struct DialogClamp {
    int margin = 0;
    QSize maximum;
    QSize minimum;
    QSize size;
    QPoint position;  // top-left of the frame
    bool scroll = false;  // the wanted height is above the maximum height
};
std::optional<DialogClamp> clamp_dialog_geometry(const DialogClampInput& input);

// Tests: the usable area of a dialog's monitor (nullopt: no screen). Empty: the real screens.
void set_dialog_geometry_for_tests(std::function<std::optional<QRect>(const QWidget*)> geometry);

// The event filter: schedules one 0-ms polish per dialog on Show and, until the clamp has run,
// on LayoutRequest. Always returns false.
class DialogPolishFilter : public QObject {
    Q_OBJECT
public:
    explicit DialogPolishFilter(QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

    int pending() const { return static_cast<int>(pending_.size()); }
    // Polishes run from this filter's timers since it was made.
    int polishes() const { return polishes_; }

private:
    void schedule(QDialog* dialog);

    QHash<const QDialog*, QPointer<QDialog>> pending_;
    int polishes_ = 0;
};

// Installs the filter once on the given application (else the running one) and returns it;
// a second call returns the first filter. Nothing without an application.
DialogPolishFilter* install_dialog_polish(QCoreApplication* app = nullptr);

}  // namespace orva
