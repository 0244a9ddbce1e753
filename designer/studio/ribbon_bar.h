// The studio's command ribbon: a tool bar holding a tab widget whose pages carry titled
// groups of icon-over-label buttons. Four size presets; the ribbon folds to its tab row.
// Labels are never cut: a label that does not fit first takes a smaller font (0.5 pt steps,
// never below 7.0 pt), then widens only its own button. Preset and collapsed state are kept
// per user in QSettings("ORVA Control", "ORVA HMI Studio"): "workspace/ribbon_mode" and
// "workspace/ribbon_collapsed" (a boolean).
#pragma once
#include <QFrame>
#include <QIcon>
#include <QSettings>
#include <QString>
#include <QToolBar>
#include <QToolButton>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QLabel;
class QMenu;
class QTabWidget;

namespace orva {

struct RibbonPreset {
    const char* key;
    const char* label;
    int icon_px;
    int width;
    int height;
    bool show_label;
};

// In the order of the view menu and the workspace dialog.
extern const std::array<RibbonPreset, 4> RIBBON_PRESETS;
// The preset of a key, or none.
const RibbonPreset* ribbon_preset(const QString& key);

// A tool button that keeps its whole label and sizes itself so the label shows uncut.
class FullTextToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit FullTextToolButton(QWidget* parent = nullptr);

    // Records the text (empty for a null) as full_text and shows it; a button fitted before
    // is fitted again with its last geometry, so a new label is never cut.
    void setText(const QString& text);
    const QString& full_text() const { return full_text_; }

    // Icon pixels square; without label icon only at base width x base height; with label
    // the label under the icon at the largest font that fits (see the .cpp).
    void apply_orva_geometry(int icon_px, int base_width, int base_height, bool show_label);

    // The point size the label is drawn with after the last fitting (0 before any).
    double label_point_size() const { return label_pt_; }

private:
    struct Fit {
        int icon_px, base_width, base_height;
        bool show_label;
    };
    void apply_own_sheet(double point_size);

    QString full_text_;
    std::optional<double> base_pt_;  // taken at the first fitting
    std::optional<Fit> fit_;
    double label_pt_ = 0.0;
};

// One titled group of a ribbon page: a row of buttons above its centred title.
class RibbonGroup : public QFrame {
    Q_OBJECT
public:
    explicit RibbonGroup(const QString& title, QWidget* parent = nullptr);
    // Appends a button (or any widget, such as a separator) to the row.
    void add_button(QWidget* button);
    QHBoxLayout* buttons() const { return buttons_; }
    QLabel* title_label() const { return title_label_; }

private:
    QHBoxLayout* buttons_;
    QLabel* title_label_;
};

class RibbonBar : public QToolBar {
    Q_OBJECT
public:
    explicit RibbonBar(QWidget* parent = nullptr);

    // The page titled exactly `title` (case counts), else a new last tab.
    QWidget* page(const QString& title);
    // The group of that pair, creating the page and the group (at the page's end) as needed.
    RibbonGroup* group(const QString& page_title, const QString& group_title);
    // A new button in the group, fitted to the active preset; tooltip defaults to the label.
    // Exceptions of the callback are caught and logged.
    FullTextToolButton* add_command(const QString& page_title, const QString& group_title, const QIcon& icon,
                                    const QString& text, std::function<void()> callback,
                                    const QString& tooltip = {}, const QString& object_name = {});
    QFrame* add_separator(const QString& page_title, const QString& group_title);

    // Fits one button to the active preset (a FullTextToolButton or a plain tool button).
    void _apply_button_mode(QToolButton* button);
    // Does nothing for selected false or an unknown key; else records, stores, refits every
    // command, rebuilds the view menu and emits mode_changed.
    void set_mode(const QString& key, bool selected = true);
    void set_collapsed(bool flag);
    void toggle_collapsed();
    // Applies the collapsed state again, for pages created after the bar was built.
    void finalize();

    const QString& mode() const { return mode_; }
    bool collapsed() const { return collapsed_; }
    const std::vector<FullTextToolButton*>& commands() const { return commands_; }
    const std::map<std::pair<QString, QString>, RibbonGroup*>& groups() const { return groups_; }
    const std::map<QString, QHBoxLayout*>& page_layouts() const { return page_layouts_; }
    const std::map<QString, QWidget*>& page_contents() const { return page_contents_; }
    QTabWidget* tabs() const { return tabs_; }
    QToolButton* view_btn() const { return view_btn_; }
    QMenu* view_menu() const { return view_menu_; }
    QToolButton* collapse_btn() const { return collapse_btn_; }
    QSettings& settings() { return settings_; }

Q_SIGNALS:
    void mode_changed(const QString& key);
    void collapsed_changed(bool collapsed);

private:
    void rebuild_view_menu();
    void apply_collapsed();
    int expanded_page_height() const;

    QSettings settings_;
    QString mode_;
    bool collapsed_ = false;
    std::vector<FullTextToolButton*> commands_;
    std::map<std::pair<QString, QString>, RibbonGroup*> groups_;
    std::map<QString, QHBoxLayout*> page_layouts_;
    std::map<QString, QWidget*> page_contents_;
    QTabWidget* tabs_ = nullptr;
    QToolButton* view_btn_ = nullptr;
    QMenu* view_menu_ = nullptr;
    QToolButton* collapse_btn_ = nullptr;
};

}  // namespace orva
