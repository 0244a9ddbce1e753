#include "runtime/window/runtime_style.h"

namespace orva {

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
)";

}  // namespace orva
