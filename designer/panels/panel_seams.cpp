/*
 * Keeps one shared appearance chooser, empty at first; setting it replaces the content behind
 * references already handed out.
 */
#include "designer/panels/panel_seams.h"

namespace orva {
namespace {

AppearanceChooser& installed() {
    static AppearanceChooser* chooser = new AppearanceChooser;  // immortal
    return *chooser;
}

}  // namespace

const AppearanceChooser& appearance_chooser() { return installed(); }

void set_appearance_chooser(AppearanceChooser chooser) { installed() = std::move(chooser); }

}  // namespace orva
