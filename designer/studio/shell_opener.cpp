/*
 * Returns the installed opener, or else a desktop one created on first use; an installed opener
 * must outlive its use here, since only its pointer is kept.
 */
#include "designer/studio/shell_opener.h"

#include <QDesktopServices>

namespace orva {
namespace {

class DesktopOpener final : public ShellOpener {
public:
    bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

ShellOpener* installed = nullptr;

}  // namespace

ShellOpener& shell_opener() {
    static DesktopOpener* desktop = new DesktopOpener;  // immortal
    return installed ? *installed : *desktop;
}

void set_shell_opener(ShellOpener* opener) { installed = opener; }

}  // namespace orva
