// Font families the screens and dialogs name ("Segoe UI", "Consolas") mapped to the fonts
// installed here (DejaVu, with Sawarabi Mincho for full-width signs such as "＋"). Every GUI
// main calls install_font_substitutions once, after the QApplication exists and before the
// first window is built.
#pragma once

namespace orva {

void install_font_substitutions();

}  // namespace orva
