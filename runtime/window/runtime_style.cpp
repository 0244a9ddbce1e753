#include "runtime/window/runtime_style.h"

namespace orva {

// The first five rules are the runtime's own; the rest keep every control readable on the
// dark background: text at least 4.5:1, control edges at least 3:1 against what lies behind
// them, disabled controls in their own muted colour (tests/runtime/window/runtime_style_test.cpp).
const char* const RUNTIME_QSS = R"(QMainWindow, QWidget {
    background: #0f1418;
    color: #e4e9ee;
    font-family: "Segoe UI";
}
QToolBar {
    background: #151b20;
    border-bottom: 1px solid #303a43;
    padding: 5px;
}
QPushButton {
    background: #242c33;
    border: 1px solid #3a4650;
    border-radius: 4px;
    padding: 6px 10px;
    color: white;
}
QStatusBar {
    background: #0d1115;
    border-top: 1px solid #2d353d;
}
QToolTip {
    background: #071722;
    color: #eef8ff;
    border: 1px solid #238fd1;
    border-radius: 4px;
    padding: 7px 9px;
    font-size: 9pt;
}
QWidget:disabled {
    color: #8793a0;
}
QPushButton:disabled {
    background: #161c21;
    color: #8793a0;
}
QToolButton {
    background: transparent;
    border: 1px solid transparent;
    border-radius: 4px;
    padding: 4px 6px;
    color: #e4e9ee;
}
QToolButton:hover {
    background: #242c33;
    border: 1px solid #6b7886;
}
QToolButton:pressed, QToolButton:checked {
    background: #1f5f8f;
    border: 1px solid #5fa8dc;
}
QToolButton:disabled {
    background: transparent;
    border: 1px solid transparent;
    color: #8793a0;
}
QCheckBox::indicator, QGroupBox::indicator, QAbstractItemView::indicator {
    width: 14px;
    height: 14px;
    background: #151b20;
    border: 1px solid #8793a0;
    border-radius: 3px;
}
QRadioButton::indicator {
    width: 14px;
    height: 14px;
    background: #151b20;
    border: 1px solid #8793a0;
    border-radius: 8px;
}
QCheckBox::indicator:checked, QGroupBox::indicator:checked, QAbstractItemView::indicator:checked {
    background: #2d84c6;
    border: 1px solid #8fc7f0;
    image: url(:/runtime_style/check.svg);
}
QRadioButton::indicator:checked {
    background: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 #2d84c6, stop: 0.5 #2d84c6, stop: 0.56 #151b20, stop: 1 #151b20);
    border: 1px solid #8fc7f0;
}
QCheckBox::indicator:disabled, QRadioButton::indicator:disabled {
    background: #12171b;
    border: 1px solid #56616b;
}
QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {
    background: #151b20;
    border: 1px solid #6b7886;
    border-radius: 3px;
    padding: 3px 5px;
    selection-background-color: #2d84c6;
    selection-color: #ffffff;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus, QComboBox:focus {
    border: 1px solid #4aa3e6;
}
QLineEdit:disabled, QAbstractSpinBox:disabled, QComboBox:disabled {
    background: #12171b;
    border: 1px solid #3a4650;
}
QComboBox::drop-down {
    border: none;
    width: 18px;
}
QComboBox::down-arrow {
    image: url(:/runtime_style/arrow_down.svg);
    width: 10px;
    height: 10px;
}
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button {
    width: 16px;
    border: none;
    background: #242c33;
}
QAbstractSpinBox::up-arrow {
    image: url(:/runtime_style/arrow_up.svg);
    width: 8px;
    height: 8px;
}
QAbstractSpinBox::down-arrow {
    image: url(:/runtime_style/arrow_down.svg);
    width: 8px;
    height: 8px;
}
QComboBox QAbstractItemView {
    background: #151b20;
    border: 1px solid #6b7886;
    selection-background-color: #1f5f8f;
}
QTableView, QTreeView, QListView {
    background: #12181c;
    alternate-background-color: #151e24;
    gridline-color: #2a333b;
    border: 1px solid #3a4650;
    selection-background-color: #1f5f8f;
    selection-color: #ffffff;
}
QHeaderView::section {
    background: #182127;
    color: #d5dde3;
    border: none;
    border-right: 1px solid #303a43;
    border-bottom: 1px solid #303a43;
    padding: 4px 6px;
}
QTabWidget::pane {
    border: 1px solid #3a4650;
}
QTabBar::tab {
    background: #151b20;
    color: #c9d2da;
    border: 1px solid #303a43;
    padding: 5px 12px;
}
QTabBar::tab:selected {
    background: #242c33;
    color: #ffffff;
    border-bottom: 2px solid #2d84c6;
}
QMenu {
    background: #151b20;
    border: 1px solid #3a4650;
}
QMenu::item:selected {
    background: #1f5f8f;
}
)";

}  // namespace orva
