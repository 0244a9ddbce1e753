// What every studio shell test needs: the studio look on the application (once per run),
// a private data root (PROGRAMDATA, LOCALAPPDATA, HOME, TMPDIR) with XDG_CONFIG_HOME and the
// per-user settings path inside it, the settings file's stored values, and review PNGs
// under <build>/snapshots/studio_shell/.
#pragma once
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QToolButton>
#include <QVariant>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "core/base/strings.h"
#include "designer/studio/studio_style.h"
#include "tests/support/data_root.h"
#include "tests/support/gui/gui_events.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/scoped_env.h"

namespace orva::test {

class StudioSettingsEnv {
public:
    StudioSettingsEnv() {
        config_ = qs(root_.file("home/.config"));
        QDir().mkpath(config_);
        env_.set("XDG_CONFIG_HOME", u8(config_));
        // Qt reads XDG_CONFIG_HOME once per process: point it at this folder every time.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_);
        // The pointer far from every window, so no dock thinks it is under it.
        QCursor::setPos(QPoint(5000, 5000));
    }
    QString ini_path() const { return config_ + "/ORVA Control/ORVA HMI Studio.conf"; }
    // The value stored in the settings file, or an invalid variant.
    QVariant stored(const QString& key) const {
        QSettings ini(ini_path(), QSettings::IniFormat);
        return ini.value(key);
    }
    bool has(const QString& key) const { return stored(key).isValid(); }
    // Writes a value into the file as a previous session would have.
    void store(const QString& key, const QVariant& value) {
        QSettings ini(ini_path(), QSettings::IniFormat);
        ini.setValue(key, value);
        ini.sync();
    }

private:
    ScopedDataRoot root_;
    ScopedEnv env_;
    QString config_;
};

// The look every test runs under.
inline void ensure_studio_theme() {
    static const bool applied = apply_app_theme(*qApp);
    (void)applied;
}

// Runs the event loop until `done` holds or `limit_ms` passed (a generous bound, never an
// assertion on time); returns whether it held.
inline bool wait_until(const std::function<bool()>& done, int limit_ms = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit_ms) return false;
        wait_ms(10);
    }
    return true;
}

// Horizontal extent, in pixels, of what is drawn below the icon of a tool button whose label
// is under its icon (the icon is centred above the label, so the rows from half the height
// plus half the icon hold the label's lower part), against the colour of its left padding.
inline int label_ink_width(QToolButton* button) {
    const int from = button->height() / 2 + button->iconSize().height() / 2;
    const QImage image = button->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QColor ground = QColor(image.pixel(int(3 * ratio), int(button->height() / 2 * ratio)));
    int first = -1, last = -1;
    for (int x = 3; x < button->width() - 3; ++x) {
        for (int y = from; y < button->height() - 3; ++y) {
            const QColor c = QColor(image.pixel(int(x * ratio), int(y * ratio)));
            const int d = std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                          std::abs(c.blue() - ground.blue());
            if (d > 150) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

inline bool studio_snapshot(QWidget* widget, const QString& name) {
    const QString relative = QStringLiteral("studio_shell/") + name;
    QDir().mkpath(QFileInfo(snapshot_path(relative)).path());
    return save_snapshot(widget, relative);
}

}  // namespace orva::test
