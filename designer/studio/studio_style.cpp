/*
 * Gives the whole application its light look from a single Qt style sheet laid over the Fusion
 * style. The text runs from broad rules (windows, menus, buttons, inputs, views) to rules for
 * named widgets, and Qt settles a clash by selector specificity first and by later position
 * second. Position therefore carries meaning: a button held down under the mouse matches :hover
 * and :pressed with equal weight, and the pressed colours win because their rule stands lower.
 * Rules with an object name outrank the plain class rules. The text is a constant until
 * apply_app_theme hands it to the application.
 */
#include "designer/studio/studio_style.h"

#include <QApplication>
#include <QStyleFactory>

namespace orva {

// Palette: accent #1677c8 (hover #0f68b5, pressed #0b5798); window #f4f7fa; text #1f2937;
// surfaces #ffffff; selection #dceefa / #0b568f; run #18864b; stop #c73d3d; tooltip #1f2d3d.
const char* const APP_QSS = R"(QMainWindow, QDialog {
    background: #f4f7fa;
    color: #1f2937;
}
QWidget {
    color: #1f2937;
    font-family: "Segoe UI Variable", "Segoe UI";
    font-size: 9.5pt;
}
QMenuBar {
    background: #ffffff;
    border-bottom: 1px solid #d8e0e8;
    padding: 2px 5px;
}
QMenuBar::item {
    padding: 6px 11px;
    margin: 1px;
    border-radius: 5px;
    background: transparent;
}
QMenuBar::item:selected {
    background: #eaf3fb;
    color: #0f5f9f;
}
QMenu {
    background: #ffffff;
    border: 1px solid #d5dde6;
    border-radius: 7px;
    padding: 5px;
}
QMenu::item {
    padding: 7px 28px 7px 12px;
    border-radius: 5px;
}
QMenu::item:selected {
    background: #e6f2fb;
    color: #0f5f9f;
}
QMenu::separator {
    height: 1px;
    background: #e5eaf0;
    margin: 5px 7px;
}
QToolBar {
    background: #ffffff;
    border: none;
    border-bottom: 1px solid #d8e0e8;
    spacing: 5px;
    padding: 5px;
}
QToolButton, QPushButton {
    color: #243447;
    background: #ffffff;
    border: 1px solid #cbd5df;
    border-radius: 6px;
    padding: 6px 10px;
}
QToolButton:hover, QPushButton:hover {
    background: #f1f7fc;
    border-color: #8fb9da;
}
QToolButton:pressed, QPushButton:pressed {
    background: #e5f0f8;
    border-color: #6ea4cf;
}
QToolButton:checked, QPushButton:checked {
    background: #e8f3fc;
    color: #0e5f9f;
    border-color: #78add4;
}
QToolButton:disabled, QPushButton:disabled {
    color: #9aa7b5;
    background: #f5f7f9;
    border-color: #e2e7ec;
}
QPushButton#primaryButton, QToolButton#primaryButton {
    color: white;
    font-weight: 650;
    background: #1677c8;
    border: 1px solid #1269b2;
}
QPushButton#primaryButton:hover, QToolButton#primaryButton:hover {
    background: #0f68b5;
    border-color: #0b5da2;
}
QPushButton#primaryButton:pressed, QToolButton#primaryButton:pressed {
    background: #0b5798;
}
QPushButton#runButton, QToolButton#runButton {
    color: white;
    font-weight: 700;
    background: #18864b;
    border: 1px solid #14753f;
}
QPushButton#runButton:hover, QToolButton#runButton:hover {
    background: #137642;
}
QPushButton#stopButton, QToolButton#stopButton {
    color: white;
    font-weight: 700;
    background: #c73d3d;
    border: 1px solid #ae3434;
}
QPushButton#stopButton:hover, QToolButton#stopButton:hover {
    background: #b33131;
}
QDockWidget {
    background: #ffffff;
    border: 1px solid #d9e1e8;
}
QDockWidget::close-button, QDockWidget::float-button {
    image: none;
    border: none;
    background: transparent;
    width: 0px;
    height: 0px;
}
QDockWidget::title {
    text-align: left;
    background: #f8fafc;
    border-bottom: 1px solid #dce4eb;
    padding: 8px;
    font-weight: bold;
    color: #2b3b4e;
}
QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox, QDateEdit, QTimeEdit, QDateTimeEdit {
    color: #172333;
    selection-background-color: #1677c8;
    selection-color: white;
    background: #ffffff;
    border: 1px solid #cbd5df;
    border-radius: 6px;
    padding: 6px;
}
QLineEdit:hover, QSpinBox:hover, QDoubleSpinBox:hover, QComboBox:hover {
    border-color: #a9bac9;
}
QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus {
    border: 1px solid #1677c8;
    background: #ffffff;
}
QLineEdit:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled, QComboBox:disabled {
    color: #94a1ae;
    background: #f3f5f7;
    border-color: #e0e5ea;
}
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: top right;
    width: 24px;
    border: none;
    border-left: 1px solid #e0e6ec;
    border-top-right-radius: 5px;
    border-bottom-right-radius: 5px;
    background: #f7f9fb;
}
QComboBox::down-arrow {
    image: url(:/studio_style/arrow_down.svg);
    width: 10px;
    height: 10px;
}
QComboBox::down-arrow:disabled {
    image: url(:/studio_style/arrow_down_disabled.svg);
}
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button {
    subcontrol-origin: padding;
    width: 20px;
    border: none;
    border-left: 1px solid #e0e6ec;
    background: #f7f9fb;
}
QAbstractSpinBox::up-button {
    subcontrol-position: top right;
    border-top-right-radius: 5px;
}
QAbstractSpinBox::down-button {
    subcontrol-position: bottom right;
    border-top: 1px solid #eef2f5;
    border-bottom-right-radius: 5px;
}
QAbstractSpinBox::up-button:hover, QAbstractSpinBox::down-button:hover {
    background: #eaf3fb;
}
QAbstractSpinBox::up-button:pressed, QAbstractSpinBox::down-button:pressed {
    background: #dceefa;
}
QAbstractSpinBox::up-button:disabled, QAbstractSpinBox::down-button:disabled, QComboBox::drop-down:disabled {
    background: #f3f5f7;
}
QAbstractSpinBox::up-arrow {
    image: url(:/studio_style/arrow_up.svg);
    width: 9px;
    height: 9px;
}
QAbstractSpinBox::down-arrow {
    image: url(:/studio_style/arrow_down.svg);
    width: 9px;
    height: 9px;
}
QAbstractSpinBox::up-arrow:disabled, QAbstractSpinBox::up-arrow:off {
    image: url(:/studio_style/arrow_up_disabled.svg);
}
QAbstractSpinBox::down-arrow:disabled, QAbstractSpinBox::down-arrow:off {
    image: url(:/studio_style/arrow_down_disabled.svg);
}
QComboBox QAbstractItemView {
    background: #ffffff;
    border: 1px solid #cfd8e1;
    selection-background-color: #e6f2fb;
    selection-color: #0e5d9a;
    outline: 0;
}
QTreeWidget, QListWidget, QTableWidget, QTableView, QTextBrowser, QPlainTextEdit, QTextEdit {
    background: #ffffff;
    alternate-background-color: #f7f9fb;
    color: #253447;
    border: 1px solid #d5dee7;
    border-radius: 6px;
    outline: 0;
    gridline-color: #e4e9ee;
}
QTreeWidget::item, QListWidget::item {
    padding: 5px;
    border-radius: 4px;
}
QTreeWidget::item:hover, QListWidget::item:hover {
    background: #f0f6fb;
}
QTreeWidget::item:selected, QListWidget::item:selected, QTableWidget::item:selected, QTableView::item:selected {
    background: #dceefa;
    color: #0b568f;
}
QHeaderView::section {
    color: #415269;
    font-weight: 650;
    background: #f5f8fa;
    border: none;
    border-right: 1px solid #e2e7ec;
    border-bottom: 1px solid #d8e0e8;
    padding: 7px;
}
QTabWidget::pane {
    border: 1px solid #d6dfe7;
    border-top: none;
    background: #ffffff;
}
QTabBar::tab {
    color: #5a6a7d;
    background: #eef2f5;
    border: 1px solid #d8e0e8;
    border-bottom-color: #ccd5de;
    border-top-left-radius: 6px;
    border-top-right-radius: 6px;
    padding: 8px 14px;
    margin-right: 2px;
}
QTabBar::tab:hover {
    background: #f6f9fb;
    color: #29445f;
}
QTabBar::tab:selected {
    color: #0e5f9f;
    background: #ffffff;
    border-top: 2px solid #1677c8;
    border-bottom-color: #ffffff;
    font-weight: 650;
}
QTabBar::scroller {
    width: 44px;
}
QTabBar QToolButton {
    padding: 0px;
    border-radius: 4px;
}
QTabBar QToolButton::left-arrow {
    image: url(:/studio_style/arrow_left.svg);
    width: 10px;
    height: 10px;
}
QTabBar QToolButton::right-arrow {
    image: url(:/studio_style/arrow_right.svg);
    width: 10px;
    height: 10px;
}
QTabBar QToolButton::left-arrow:disabled {
    image: url(:/studio_style/arrow_left_disabled.svg);
}
QTabBar QToolButton::right-arrow:disabled {
    image: url(:/studio_style/arrow_right_disabled.svg);
}
QGroupBox {
    font-weight: bold;
    color: #34465a;
    border: 1px solid #d8e1e9;
    border-radius: 7px;
    margin-top: 13px;
    padding: 11px 8px 8px 8px;
    background: #ffffff;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 10px;
    padding: 0 6px;
    color: #35516d;
}
QCheckBox, QRadioButton {
    spacing: 6px;
}
QCheckBox::indicator, QRadioButton::indicator {
    width: 16px;
    height: 16px;
}
QProgressBar {
    min-height: 16px;
    border: 1px solid #d1dae3;
    border-radius: 7px;
    background: #eef2f5;
    text-align: center;
    color: #34465a;
}
QProgressBar::chunk {
    border-radius: 6px;
    background: #1677c8;
}
QStatusBar {
    background: #ffffff;
    color: #506174;
    border-top: 1px solid #d9e1e8;
}
QStatusBar::item {
    border: none;
}
QToolTip {
    background: #1f2d3d;
    color: #ffffff;
    border: 1px solid #35495e;
    border-radius: 5px;
    padding: 7px 9px;
    font-size: 9pt;
}
QScrollBar:vertical {
    width: 12px;
    background: #f4f6f8;
    margin: 1px;
}
QScrollBar:horizontal {
    height: 12px;
    background: #f4f6f8;
    margin: 1px;
}
QScrollBar::handle:vertical {
    background: #c4ced8;
    border: 1px solid #b3c0cc;
    border-radius: 5px;
    min-height: 28px;
}
QScrollBar::handle:horizontal {
    background: #c4ced8;
    border: 1px solid #b3c0cc;
    border-radius: 5px;
    min-width: 28px;
}
QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover {
    background: #aebbc7;
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0px;
    height: 0px;
    border: none;
    background: none;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: none;
}
QToolBar#OrvaRibbon {
    background: #ffffff;
    border: none;
    border-bottom: 1px solid #d6dee7;
    spacing: 0px;
    padding: 0px;
}
QTabWidget#RibbonTabs::pane {
    border: none;
    background: #ffffff;
}
QTabWidget#RibbonTabs QTabBar::tab {
    background: #f3f6f8;
    color: #536477;
    padding: 6px 15px;
    margin-right: 1px;
    border: 1px solid #dde4ea;
    border-bottom: none;
}
QTabWidget#RibbonTabs QTabBar::tab:selected {
    background: #ffffff;
    color: #0e5f9f;
    border-top: 2px solid #1677c8;
    font-weight: 650;
}
QFrame#RibbonGroup {
    background: #ffffff;
    border: none;
    border-left: 1px solid #edf0f3;
    border-right: 1px solid #dce3e9;
    border-bottom: 1px solid #edf0f3;
    border-radius: 5px;
}
QLabel#RibbonGroupLabel {
    color: #758497;
    font-size: 8pt;
    font-weight: 600;
    padding-top: 2px;
}
QFrame#RibbonSeparator {
    color: #dfe5ea;
    max-width: 1px;
}
QLabel#DockTitle {
    color: #34465a;
    font-weight: bold;
}
QToolBar[objectName^="edge_"] {
    background: #f7f9fb;
    border: none;
    border-right: 1px solid #e1e7ec;
    spacing: 2px;
    padding: 2px;
}
)";

// Both settings belong to the application object, so the QApplication must exist before the call.
// Calling this before the first window is shown saves Qt from styling the same widgets twice,
// though a later call restyles open windows too. A repeated call ends in the same look, since each
// setting replaces the previous one and nothing piles up. For the same reason another
// setStyleSheet on the application would drop the whole of APP_QSS. A sheet set on one widget, as
// StudioWindow::set_lamp does, is merged with this one instead and wins where both set the same
// property.
bool apply_app_theme(QApplication& app) {
    // QStyleFactory::create returns null for a style it does not have, and the platform's own
    // style then stays in place under the sheet. setStyle takes ownership of the new style, so it
    // must not be deleted here. The base style still matters with a sheet on top, because it draws
    // what the rules leave open. The zoom slider in the status bar has no QSlider rule, and the
    // rules for check box and radio button indicators give just a 16 by 16 size, so their marks
    // come from the base style. Changing the style name therefore changes those parts as well.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    // Some sizes in the sheet depend on each other. The tab bar scroller is 44px wide and Qt gives
    // half to each scroll button, 22px. The general button rule takes 2 x 10px padding and 2 x 1px
    // border, which is 22px and leaves nothing for the 10px arrow; that is why "QTabBar
    // QToolButton" sets the padding to 0. In the same way the combo box drop-down has a corner
    // radius of 5px, the field's 6px less its 1px border, so that its corners follow the inside of
    // the frame. Change such pairs together.
    app.setStyleSheet(QString::fromUtf8(APP_QSS));
    // The result is true on both paths, with Fusion or with the platform style, so it tells a
    // caller that the calls were made and nothing about how the widgets look. Qt parses the sheet
    // itself and reports text it cannot parse as a warning in its log, without an exception or a
    // return value. After an edit of APP_QSS the log and a look at the windows are the check. One
    // broken rule can cost more than itself, because the sheet is parsed as a whole.
    return true;
}

}  // namespace orva
