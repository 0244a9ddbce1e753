// Dialog gallery: builds every dialog of the catalogue on test data, shows it polished on an
// offscreen screen of the given size and writes <out>/<dialog>.png.
//   dialog_gallery --screen 1920x1080 --out <folder> [--only <class name>]
// Exit code 0 when every picture was written, 1 on a failure, 2 on bad arguments.
// The process runs on a data root of its own in a fresh temporary folder.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "designer/dialog_polish.h"
#include "designer/fonts.h"
#include "tools/dialog_catalogue.h"

namespace {

// Handling one batch of events can post new ones, such as layout and repaint requests, so the
// queue is run several times. The count is fixed: it does not wait for timers that are due later.
void settle() {
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    std::string screen = "1920x1080";
    std::string out;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last, without a value, falls through to the usage error. The nested
        // conditional picks the string that receives the value.
        if ((a == "--screen" || a == "--out" || a == "--only") && i + 1 < argc) {
            (a == "--screen" ? screen : a == "--out" ? out : only) = argv[++i];
        } else {
            std::fprintf(stderr, "usage: dialog_gallery --screen WxH --out FOLDER [--only CLASS]\n");
            return 2;
        }
    }
    // Each side has 3 to 5 digits and no leading zero: 1920x1080 matches, 99x500 does not.
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("^([1-9][0-9]{2,4})x([1-9][0-9]{2,4})$")).match(QString::fromStdString(screen));
    if (out.empty() || !size.hasMatch()) {
        std::fprintf(stderr, "usage: dialog_gallery --screen WxH --out FOLDER [--only CLASS]\n");
        return 2;
    }

    // A writable array, because mkdtemp replaces the X characters in place.
    char root_template[] = "/tmp/orva_dialog_gallery_XXXXXX";
    const char* root = mkdtemp(root_template);
    if (!root) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string r = root;
    // Set before the application and the world exist, so that folders derived from these variables
    // fall under the temporary root.
    for (const char* var : {"PROGRAMDATA", "LOCALAPPDATA", "APPDATA", "HOME", "TMPDIR"}) {
        const std::string dir = r + "/" + var;
        QDir().mkpath(QString::fromStdString(dir));
        setenv(var, dir.c_str(), 1);
    }
    const std::string config = r + "/screen.json";
    {
        // The inner scope closes the file, and so flushes it, before Qt reads it.
        QFile f(QString::fromStdString(config));
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(QStringLiteral("{\"screens\":[{\"name\":\"s1\",\"x\":0,\"y\":0,\"width\":%1,\"height\":%2}]}")
                    .arg(size.captured(1), size.captured(2))
                    .toUtf8());
    }
    // Qt picks its platform plug-in while QApplication is constructed; set later, this would have
    // no effect.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);

    // A count of 1 hides the tool's own options from Qt. QApplication keeps a reference to the
    // variable, so it must outlive app.
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    orva::install_font_substitutions();
    orva::install_dialog_polish(&app);
    QDir().mkpath(QString::fromStdString(out));

    int failures = 0;
    int written = 0;
    {
        // The scope ends the world after the last dialog, while app still lives and before the
        // temporary folder is removed.
        orva::DialogWorld world;
        for (const orva::DialogEntry& entry : orva::dialog_catalogue()) {
            if (!only.empty() && entry.name.toStdString() != only) continue;
            try {
                // Deleted at the end of each pass, so one dialog exists at a time.
                std::unique_ptr<QDialog> dialog(entry.make(world));
                dialog->show();
                settle();
                const QString path = QDir(QString::fromStdString(out)).filePath(entry.name + QStringLiteral(".png"));
                if (dialog->grab().save(path)) {
                    ++written;
                    std::printf("%s\n", path.toUtf8().constData());
                } else {
                    // A failure is counted and the loop goes on to the next dialog.
                    ++failures;
                    std::fprintf(stderr, "%s: the picture could not be written\n", entry.name.toUtf8().constData());
                }
                dialog->hide();
            } catch (const std::exception& e) {
                ++failures;
                std::fprintf(stderr, "%s: %s\n", entry.name.toUtf8().constData(), e.what());
            }
        }
    }
    QDir(QString::fromStdString(r)).removeRecursively();
    // An --only name that matches no entry writes nothing and must still end with exit code 1.
    if (written == 0) failures = std::max(failures, 1);
    return failures == 0 ? 0 : 1;
}
