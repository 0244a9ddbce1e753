// The seam through which the studio opens folders and links in the system's programs
// (QDesktopServices by default); tests install a recording opener.
#pragma once
#include <QUrl>

namespace orva {

class ShellOpener {
public:
    virtual ~ShellOpener() = default;
    // False when the system could not open it.
    virtual bool open(const QUrl& url) = 0;
};

// The opener in use (the system's unless a test installed another).
ShellOpener& shell_opener();
// Installs `opener` (not owned); nullptr restores the system's.
void set_shell_opener(ShellOpener* opener);

}  // namespace orva
