// Sweep over every dialog of the suite: each QDialog class found in the source tree is in the
// dialog catalogue, and each catalogue dialog shown polished on the 1366 x 728 screen has a
// window icon, help on every form field, every secret masked, every password-like label on a
// masked field and every visible button inside the screen. The gallery tool writes the
// review pictures of every dialog at 1920 x 1080 and 1366 x 728.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>

#include <map>
#include <memory>
#include <set>

#include "tests/designer/polish/polish_support.h"
#include "tests/support/data_root.h"
#include "tests/support/gui/snapshots.h"
#include "tools/dialog_catalogue.h"

namespace orva {
namespace {

// The two sets never overlap: the scan removes each base from shown once it has seen the whole
// tree. The catalogue must list what is in shown, while a name in bases is merely allowed there.
struct SourceDialogs {
    std::set<QString> shown;  // dialog classes no other class of the tree derives from
    std::set<QString> bases;  // dialog classes of the tree that others derive from
};

// Every class of the tree (tests and builds left out) that derives from a Qt dialog class,
// directly or through another class of the tree.
SourceDialogs dialog_classes_in_sources() {
    // Capture 1 is the class name and capture 2 the last part of its first public base, with
    // namespaces dropped: "class Foo final : public ns::Bar" gives Foo and Bar. The \s parts also
    // match line breaks, so a declaration split before its base is still found.
    static const QRegularExpression re(
        QStringLiteral("class\\s+(\\w+)\\s*(?:final\\s*)?:\\s*public\\s+(?:\\w+::)*(\\w+)"));
    // Keyed by the bare class name, the same form the pattern captures for a base, so a base can
    // be looked up here to tell whether it belongs to the tree.
    std::map<QString, QString> base_of;
    const QString root = QStringLiteral(ORVA_SOURCE_ROOT);
    // Only headers are read. A dialog class declared in a .cpp file is not demanded of the
    // catalogue, and a catalogue entry for one would fail the reverse check unless it is marked as
    // a panel.
    QDirIterator it(root, {QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        // The paths are relative to the root, so "build" as a bare prefix also covers directories
        // such as build-debug, and "." covers hidden ones at the top level.
        if (rel.startsWith(QLatin1String("build")) || rel.startsWith(QLatin1String("tests/")) ||
            rel.contains(QLatin1String("node_modules")) || rel.startsWith(QLatin1String(".")))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        auto m = re.globalMatch(QString::fromUtf8(f.readAll()));
        while (m.hasNext()) {
            const auto hit = m.next();
            base_of[hit.captured(1)] = hit.captured(2);
        }
    }
    // The Qt classes only seed the search. They are not keys of base_of unless the tree declares
    // them, so they do not end up in the result themselves.
    std::set<QString> dialogs = {"QDialog", "QMessageBox", "QInputDialog", "QFileDialog", "QColorDialog",
                                 "QProgressDialog", "QFontDialog", "QErrorMessage", "QWizard"};
    // Repeats until a pass adds nothing, because the map is walked in name order and a class can
    // come before its base. With A : B and B : QDialog, the first pass adds B, the second adds A
    // and the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [name, base] : base_of)
            if (dialogs.count(base) && dialogs.insert(name).second) grew = true;
    }
    SourceDialogs found;
    for (const auto& [name, base] : base_of)
        if (dialogs.count(name)) {
            // For A : B and B : QDialog this puts A and B in shown and B in bases; QDialog is no
            // key of base_of and stays out.
            found.shown.insert(name);
            if (base_of.count(base)) found.bases.insert(base);
        }
    // Done after the loop because a derived class may be visited before its base has been put into
    // shown; erasing earlier would let the base come back.
    for (const QString& base : found.bases) found.shown.erase(base);
    return found;
}

// Decides which widgets of a form row must carry help. Buttons and labels in the field cell are
// not counted, but the line edit inside a spin box or an editable combo box is, since it is a
// QLineEdit too.
bool is_form_field(QWidget* w) {
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QSpinBox*>(w) ||
           qobject_cast<QDoubleSpinBox*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
           qobject_cast<QTextEdit*>(w) || qobject_cast<QListWidget*>(w) || qobject_cast<QTreeWidget*>(w) ||
           qobject_cast<QTableWidget*>(w);
}

// Flattens the field side of a form row. A widget gives itself and its descendants, a nested
// layout is walked recursively, and a spacer gives nothing.
QList<QWidget*> field_widgets(QLayoutItem* item) {
    QList<QWidget*> out;
    if (QWidget* w = item->widget()) {
        out << w << w->findChildren<QWidget*>();
    } else if (QLayout* l = item->layout()) {
        for (int i = 0; i < l->count(); ++i) out << field_widgets(l->itemAt(i));
    }
    return out;
}

class DialogPolishSweep : public test::PolishTest {
protected:
    test::ScopedDataRoot root;
};

// Checks both directions: each class in shown has a catalogue entry, and each entry that is not a
// panel names a dialog class of the tree. A duplicate name shows up as a failed insert.
TEST_F(DialogPolishSweep, EveryDialogClassIsInTheCatalogue) {
    std::set<QString> catalogue;
    for (const DialogEntry& e : dialog_catalogue()) EXPECT_TRUE(catalogue.insert(e.name).second) << "twice: " << e.name.toStdString();
    const SourceDialogs sources = dialog_classes_in_sources();
    // Guards against a scan that finds nothing, for instance with a wrong root: the loop below
    // would then pass without checking a single class.
    EXPECT_GE(sources.shown.size(), 19u);
    // A base of other dialogs is swept through them; it may be listed when it is shown itself.
    for (const QString& name : sources.shown)
        EXPECT_TRUE(catalogue.count(name)) << "not in the catalogue: " << name.toStdString();
    // Panel entries are exempt from the reverse check, so their names need not belong to a QDialog
    // class.
    std::set<QString> panels;
    for (const DialogEntry& e : dialog_catalogue())
        if (e.panel) panels.insert(e.name);
    for (const QString& name : catalogue) {
        if (panels.count(name)) continue;
        EXPECT_TRUE(sources.shown.count(name) || sources.bases.count(name)) << "no such dialog class: " << name.toStdString();
    }
}

TEST_F(DialogPolishSweep, EveryDialogShownPolishedOn1366x728) {
    // Written in the folded form that _key returns, so "Contraseña:" is looked up as "contrasena".
    // The whole key has to match: "contrasena actual" is not in the set.
    static const std::set<QString> secret_labels = {"contrasena", "password", "api key", "bearer"};
    QScreen* s1366 = test::screen_named("s1366");
    ASSERT_NE(s1366, nullptr) << "the executable's screen configfile is not in use";
    const QRect screen = s1366->availableGeometry();
    // One world serves all the entries. It is declared outside the loop so that it outlives each
    // dialog built from it.
    DialogWorld world;
    for (const DialogEntry& entry : dialog_catalogue()) {
        SCOPED_TRACE(entry.name.toStdString());
        std::unique_ptr<QDialog> dialog;
        ASSERT_NO_THROW(dialog.reset(entry.make(world)));
        // The dialog goes to its screen before it is shown, because the Show event schedules the
        // polish; settling afterwards lets that polish run before anything is checked.
        test::place_on(dialog.get(), "s1366");
        ASSERT_NO_THROW(dialog->show());
        test::settle();
        EXPECT_TRUE(dialog->property("_orva_dialog_responsive").toBool());
        EXPECT_FALSE(dialog->windowIcon().isNull());
        for (QFormLayout* form : dialog->findChildren<QFormLayout*>()) {
            for (int row = 0; row < form->rowCount(); ++row) {
                QLayoutItem* label_item = form->itemAt(row, QFormLayout::LabelRole);
                QLayoutItem* field_item = form->itemAt(row, QFormLayout::FieldRole);
                // A row whose widget spans both columns has no label item and is passed over here.
                if (!label_item || !field_item) continue;
                const auto* label = qobject_cast<QLabel*>(label_item->widget());
                const QString key = label ? _key(label->text()) : QString();
                SCOPED_TRACE(key.toStdString());
                // One line edit that is both marked secret and not echoing plainly is enough for
                // the row; the mark alone does not count.
                bool masked_field = false;
                for (QWidget* w : field_widgets(field_item)) {
                    if (!is_form_field(w)) continue;
                    EXPECT_FALSE(w->toolTip().isEmpty()) << w->metaObject()->className();
                    if (auto* e = qobject_cast<QLineEdit*>(w))
                        if (e->property("orva_secret").toBool() && e->echoMode() != QLineEdit::Normal) masked_field = true;
                }
                if (secret_labels.count(key)) {
                    EXPECT_TRUE(masked_field) << "a secret label on an unmasked field";
                }
            }
        }
        // Goes over the whole dialog and not just the form rows, so a secret edit placed in
        // another kind of layout is checked as well.
        for (QLineEdit* e : dialog->findChildren<QLineEdit*>()) {
            if (e->property("orva_secret").toBool()) {
                EXPECT_NE(e->echoMode(), QLineEdit::Normal) << e->objectName().toStdString();
            }
        }
        // Hidden buttons, such as those on a tab page that is not current, are left out because
        // they have no place on the screen to check.
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
            if (!b->isVisible()) continue;
            // A button in the scrolling body is reached by scrolling: its viewport must be on
            // the screen instead.
            QWidget* on_screen = b;
            for (QWidget* p = b->parentWidget(); p && p != dialog.get(); p = p->parentWidget())
                if (p->objectName() == QLatin1String("orvaResponsiveDialogScroll"))
                    on_screen = static_cast<QScrollArea*>(p)->viewport();
            // Mapped to global coordinates, the system in which availableGeometry gives the
            // screen.
            const QRect r(on_screen->mapToGlobal(QPoint(0, 0)), on_screen->size());
            EXPECT_TRUE(screen.contains(r)) << b->text().toStdString() << " at " << r.x() << "," << r.y();
        }
        dialog->hide();
    }
}

TEST_F(DialogPolishSweep, GalleryWritesEveryDialog) {
    for (const char* size : {"1920x1080", "1366x728"}) {
        SCOPED_TRACE(size);
        // The "x" is only a file name to complete the path; path() drops it and leaves the
        // directory.
        const QString out = QFileInfo(test::snapshot_path(QStringLiteral("dialogs/polished/%1/x").arg(size))).path();
        // Pictures left by an earlier run would satisfy the existence checks below even if the
        // gallery wrote nothing.
        QDir(out).removeRecursively();
        QProcess gallery;
        gallery.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        gallery.start(QStringLiteral(ORVA_DIALOG_GALLERY), {"--screen", size, "--out", out});
        ASSERT_TRUE(gallery.waitForFinished(120000));
        // The exit code means something only after a normal exit, so a crash is told apart first.
        EXPECT_EQ(gallery.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(gallery.exitCode(), 0);
        for (const DialogEntry& e : dialog_catalogue())
            EXPECT_TRUE(QFileInfo::exists(out + "/" + e.name + ".png")) << e.name.toStdString();
    }
    // A screen size the tool cannot use must end it with exit code 2, distinct from the 0 of a
    // good run.
    QProcess bad;
    bad.start(QStringLiteral(ORVA_DIALOG_GALLERY), {"--screen", "big", "--out", "/tmp/x"});
    ASSERT_TRUE(bad.waitForFinished(30000));
    EXPECT_EQ(bad.exitCode(), 2);
}

}  // namespace
}  // namespace orva
