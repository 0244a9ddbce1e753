// A private X display for the windowed rows: Xvfb on a Unix socket only ("-nolisten tcp",
// the display number chosen by the server through "-displayfd"), one 1920x1080 screen;
// keys typed with xdotool and the screen pictured with ImageMagick's "import -window root".
// The server is ended by pid.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace orva::e2e {

class XDisplay {
public:
    // What the machine lacks for a display ("" when Xvfb, xdotool and import are there).
    static std::string missing_tools();

    XDisplay();  // starts the server; running() tells whether it came up
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool running() const { return !name_.empty(); }
    const std::string& name() const { return name_; }  // ":N"
    // xdotool key on the focused window: "ctrl+n", "Return", "F7"; true when xdotool ran.
    bool key(const std::string& keys);
    // The keyboard to the window whose title holds `text` (there is no window manager).
    bool focus(const std::string& text);
    // xdotool type of a text.
    bool type(const std::string& text);
    // A window whose title holds `text` is mapped on the display.
    bool window_named(const std::string& text);
    // The whole screen into a PNG.
    bool picture(const std::string& png);

private:
    bool run(const std::string& program, const std::vector<std::string>& args);
    int pid_ = -1;
    std::string name_;
};

}  // namespace orva::e2e
