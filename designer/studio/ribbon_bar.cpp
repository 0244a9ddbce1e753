#include "designer/studio/ribbon_bar.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/base/log.h"
#include "core/base/strings.h"

namespace orva {

const std::array<RibbonPreset, 4> RIBBON_PRESETS{{
    {"compact", "Compacta", 16, 50, 46, true},
    {"normal", "Normal", 20, 60, 54, true},
    {"large", "Grande", 24, 70, 62, true},
    {"icons", "Sólo iconos", 18, 36, 34, false},
}};

const RibbonPreset* ribbon_preset(const QString& key) {
    for (const RibbonPreset& preset : RIBBON_PRESETS)
        if (key == QLatin1String(preset.key)) return &preset;
    return nullptr;
}

namespace {

constexpr const char* kModeKey = "workspace/ribbon_mode";
constexpr const char* kCollapsedKey = "workspace/ribbon_collapsed";
constexpr double kMinLabelPt = 7.0;
constexpr double kDefaultBasePt = 9.0;

// Page heights expanded (min, max) and the tab widget's maximum height, by state.
constexpr int kPageMinHeight = 58;
constexpr int kPageMaxHeight = 84;
constexpr int kTabsMaxExpanded = 112;
constexpr int kTabsMaxCollapsed = 28;

}  // namespace

FullTextToolButton::FullTextToolButton(QWidget* parent) : QToolButton(parent) {}

void FullTextToolButton::setText(const QString& text) {
    full_text_ = text.isNull() ? QString(QLatin1String("")) : text;
    QToolButton::setText(full_text_);
    if (fit_) apply_orva_geometry(fit_->icon_px, fit_->base_width, fit_->base_height, fit_->show_label);
}

// With label: target font = min(base, 8.5 up to width 50 / 9.0 up to 60 / 9.5), at least 7.0;
// it drops by 0.5 pt while the label is wider than max(width - 10, 20), never below 7.0.
// Width = max(base width, label + 14, icon + 14); height = base height; the size is fixed.
void FullTextToolButton::apply_orva_geometry(int icon_px, int base_width, int base_height, bool show_label) {
    fit_ = Fit{icon_px, base_width, base_height, show_label};
    if (!base_pt_) {
        ensurePolished();  // the application's sheet decides the font
        const double pt = font().pointSizeF();
        base_pt_ = pt > 0 ? pt : kDefaultBasePt;
    }
    setIconSize(QSize(icon_px, icon_px));
    if (!show_label) {
        apply_own_sheet(label_pt_ > 0 ? label_pt_ : *base_pt_);
        setToolButtonStyle(Qt::ToolButtonIconOnly);
        setFixedSize(base_width, base_height);
        return;
    }
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    const double cap = base_width <= 50 ? 8.5 : (base_width <= 60 ? 9.0 : 9.5);
    double target = std::max(kMinLabelPt, std::min(*base_pt_, cap));
    const double available = std::max(20, base_width - 10);
    QFont measure = font();
    const auto width_at = [&](double pt) {
        measure.setPointSizeF(pt);
        return QFontMetricsF(measure).horizontalAdvance(full_text_);
    };
    while (target > kMinLabelPt && width_at(target) > available) target = std::max(kMinLabelPt, target - 0.5);
    const double label_width = width_at(target);
    apply_own_sheet(target);
    label_pt_ = target;
    const int width = std::max({base_width, static_cast<int>(std::ceil(label_width)) + 14, icon_px + 14});
    setFixedSize(width, base_height);
}

// A sheet of the button's own: the application's sheet would override setFont at the next
// polish, and its tool-button padding (10 px a side) would make Qt elide the label that
// the size rule leaves room for; 2 px a side keeps label + 14 enough.
void FullTextToolButton::apply_own_sheet(double point_size) {
    const QString sheet = QStringLiteral("font-size: %1pt; padding: 3px 2px;").arg(QString::number(point_size));
    if (sheet != styleSheet()) setStyleSheet(sheet);
}

RibbonGroup::RibbonGroup(const QString& title, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("RibbonGroup"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(5, 3, 5, 2);
    column->setSpacing(1);
    buttons_ = new QHBoxLayout;
    buttons_->setContentsMargins(0, 0, 0, 0);
    buttons_->setSpacing(2);
    column->addLayout(buttons_, 1);
    title_label_ = new QLabel(title, this);
    title_label_->setObjectName(QStringLiteral("RibbonGroupLabel"));
    title_label_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_label_);
}

void RibbonGroup::add_button(QWidget* button) { buttons_->addWidget(button); }

RibbonBar::RibbonBar(QWidget* parent)
    : QToolBar(parent), settings_(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Studio")) {
    setWindowTitle(QStringLiteral("Ribbon"));
    setObjectName(QStringLiteral("OrvaRibbon"));
    setMovable(false);
    setFloatable(false);

    const QString stored = settings_.value(QLatin1String(kModeKey), QStringLiteral("compact")).toString();
    mode_ = ribbon_preset(stored) ? stored : QStringLiteral("compact");
    const QString folded = settings_.value(QLatin1String(kCollapsedKey), QStringLiteral("false")).toString().toLower();
    collapsed_ = folded == QLatin1String("1") || folded == QLatin1String("true") || folded == QLatin1String("yes");

    auto* host = new QWidget(this);
    host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    tabs_ = new QTabWidget(host);
    tabs_->setObjectName(QStringLiteral("RibbonTabs"));
    row->addWidget(tabs_, 1);

    auto* side = new QWidget(host);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(3, 3, 3, 3);
    column->setSpacing(2);
    view_btn_ = new QToolButton(side);
    view_btn_->setText(QStringLiteral("▾"));
    view_btn_->setToolTip(QStringLiteral("Configurar tamaño/vista de la cinta"));
    view_btn_->setPopupMode(QToolButton::InstantPopup);
    view_menu_ = new QMenu(view_btn_);
    view_btn_->setMenu(view_menu_);
    collapse_btn_ = new QToolButton(side);
    collapse_btn_->setToolTip(QStringLiteral("Contraer/expandir cinta"));
    connect(collapse_btn_, &QToolButton::clicked, this, [this] { toggle_collapsed(); });
    column->addWidget(view_btn_);
    column->addWidget(collapse_btn_);
    column->addStretch(1);
    row->addWidget(side);
    addWidget(host);

    rebuild_view_menu();
    apply_collapsed();
}

QWidget* RibbonBar::page(const QString& title) {
    for (int i = 0; i < tabs_->count(); ++i)
        if (tabs_->tabText(i) == title) return tabs_->widget(i);
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);  // the white pane shows through
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(3, 2, 3, 2);
    row->setSpacing(3);
    row->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turned it on
    outer->addWidget(scroll);
    tabs_->addTab(page, title);
    page_layouts_[title] = row;
    page_contents_[title] = content;
    // Heights at once too (finalize repeats this for every page).
    page->setMinimumHeight(collapsed_ ? 0 : kPageMinHeight);
    page->setMaximumHeight(collapsed_ ? 0 : std::max(kPageMaxHeight, expanded_page_height()));
    return page;
}

RibbonGroup* RibbonBar::group(const QString& page_title, const QString& group_title) {
    const auto key = std::make_pair(page_title, group_title);
    if (auto it = groups_.find(key); it != groups_.end()) return it->second;
    page(page_title);
    QHBoxLayout* row = page_layouts_.at(page_title);
    auto* group = new RibbonGroup(group_title, page_contents_.at(page_title));
    row->insertWidget(row->count() - 1, group);  // before the closing stretch
    groups_[key] = group;
    return group;
}

FullTextToolButton* RibbonBar::add_command(const QString& page_title, const QString& group_title, const QIcon& icon,
                                           const QString& text, std::function<void()> callback,
                                           const QString& tooltip, const QString& object_name) {
    RibbonGroup* target = group(page_title, group_title);
    auto* button = new FullTextToolButton(target);
    button->setIcon(icon);
    button->setText(text);
    button->setToolTip(tooltip.isEmpty() ? text : tooltip);
    if (!object_name.isEmpty()) button->setObjectName(object_name);
    if (callback) {
        connect(button, &QToolButton::clicked, this, [callback = std::move(callback), text] {
            try {
                callback();
            } catch (const std::exception& e) {
                named_logger("Studio").error("orden de la cinta '" + u8(text) + "': " + e.what());
            }
        });
    }
    target->add_button(button);
    commands_.push_back(button);
    _apply_button_mode(button);
    return button;
}

QFrame* RibbonBar::add_separator(const QString& page_title, const QString& group_title) {
    RibbonGroup* target = group(page_title, group_title);
    auto* line = new QFrame(target);
    line->setObjectName(QStringLiteral("RibbonSeparator"));
    line->setFrameShape(QFrame::VLine);
    target->add_button(line);
    return line;
}

void RibbonBar::_apply_button_mode(QToolButton* button) {
    if (!button) return;
    const RibbonPreset& preset = *ribbon_preset(mode_);
    if (auto* full = qobject_cast<FullTextToolButton*>(button)) {
        full->apply_orva_geometry(preset.icon_px, preset.width, preset.height, preset.show_label);
        return;
    }
    button->setIconSize(QSize(preset.icon_px, preset.icon_px));
    button->setFixedSize(preset.width, preset.height);
    button->setToolButtonStyle(preset.show_label ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
}

void RibbonBar::set_mode(const QString& key, bool selected) {
    if (!selected || !ribbon_preset(key)) return;
    mode_ = key;
    settings_.setValue(QLatin1String(kModeKey), key);
    settings_.sync();
    for (FullTextToolButton* button : commands_) _apply_button_mode(button);
    apply_collapsed();  // the page height follows the buttons
    rebuild_view_menu();
    Q_EMIT mode_changed(key);
}

void RibbonBar::set_collapsed(bool flag) {
    collapsed_ = flag;
    settings_.setValue(QLatin1String(kCollapsedKey), flag);
    settings_.sync();
    apply_collapsed();
    rebuild_view_menu();
    Q_EMIT collapsed_changed(flag);
}

void RibbonBar::toggle_collapsed() { set_collapsed(!collapsed_); }

void RibbonBar::finalize() { apply_collapsed(); }

// Expanded pages are 58 to 84 high and the tab widget at most 112, unless the groups need
// more (the large preset, fonts larger than the ones these sizes were made for): then at
// least what they need, so no button or group title is clipped. This is the groups' height.
int RibbonBar::expanded_page_height() const {
    int needed = 0;
    for (const auto& [key, group] : groups_) {
        group->buttons()->invalidate();  // the refit buttons' new sizes
        group->layout()->invalidate();
        needed = std::max(needed, group->sizeHint().height());
    }
    return needed + 4;  // the page row's margins (2 top, 2 bottom)
}

void RibbonBar::apply_collapsed() {
    const int needed = collapsed_ ? 0 : expanded_page_height();
    const int page_max = collapsed_ ? 0 : std::max(kPageMaxHeight, needed);
    const int page_min = collapsed_ ? 0 : std::max(kPageMinHeight, needed);
    for (int i = 0; i < tabs_->count(); ++i) {
        QWidget* page = tabs_->widget(i);
        page->setMinimumHeight(page_min);
        page->setMaximumHeight(page_max);
        // A scroll area does not pass its content's new size on: ask the bar to lay out again.
        if (auto* scroll = page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) scroll->updateGeometry();
    }
    // The tab row, its base line and the pane's margins above and below the page.
    const int tabs_max = std::max(kTabsMaxExpanded, tabs_->tabBar()->sizeHint().height() + page_max + 12);
    tabs_->setMaximumHeight(collapsed_ ? kTabsMaxCollapsed : tabs_max);
    collapse_btn_->setText(collapsed_ ? QStringLiteral("⌄") : QStringLiteral("⌃"));
}

void RibbonBar::rebuild_view_menu() {
    // The entry being triggered may be the caller: remove now, delete later.
    for (QAction* old : view_menu_->actions()) {
        view_menu_->removeAction(old);
        old->deleteLater();
    }
    for (const RibbonPreset& preset : RIBBON_PRESETS) {
        const QString key = QLatin1String(preset.key);
        QAction* entry = view_menu_->addAction(QString::fromUtf8(preset.label));
        entry->setCheckable(true);
        entry->setChecked(key == mode_);
        connect(entry, &QAction::triggered, this, [this, entry, key](bool checked) {
            if (!checked) {
                // The marked preset chosen again: nothing changes and the mark stays.
                entry->setChecked(true);
                return;
            }
            set_mode(key, checked);
        });
    }
    view_menu_->addSeparator();
    QAction* fold = view_menu_->addAction(QStringLiteral("Contraer cinta"));
    fold->setCheckable(true);
    fold->setChecked(collapsed_);
    connect(fold, &QAction::triggered, this, [this](bool checked) { set_collapsed(checked); });
}

}  // namespace orva
