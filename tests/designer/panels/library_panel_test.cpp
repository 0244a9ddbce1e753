// Object library on the process's widget registry (offscreen, private data root, recording
// prompts):
// - the 29-row table: category rows in order, each kind's label, and the object a double
//   click asks for (kind, size, colour, text, appearance, name);
// - the search filter; a category row asks for nothing;
// - image import: 3 files, one a folder (root reads every file, so a folder is the
//   unreadable one): 2 objects with the bytes in Base64, a warning counting 1; a file of
//   25 MiB + 1 is refused unread.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "core/base/strings.h"
#include "designer/panels/library_panel.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/signal_recorder.h"

namespace orva_library_test {
namespace {

using namespace orva;  // the fixture shares the panel's name: that one is spelled orva::

// Drives the object library panel as a user would and checks the HmiObject carried by each
// object_requested signal. KINDS is the expected table in the order of the tree's rows, so the
// first test walks tree and table with one running index. The fixture shows the panel before each
// test, because the synthetic mouse events need laid-out rows, and shown() reads back what the
// search filter left visible. The import test queues the chosen paths in the prompts object and
// finds the warnings recorded in the same place.
struct Kind {
    const char* category;
    const char* label;
    const char* kind;
    int width, height;
    const char* colour;
    const char* text;
    const char* appearance;
};
// Row order is part of the expectation: categories, and labels within them, must appear in this
// sequence. A new kind needs its row here at its tree position, a higher literal 29 in the tests,
// and a higher category count of 9 if it opens a new category.
const Kind KINDS[] = {
    {"Dibujo / Formas", "Cuadrado", "shape_square", 90, 90, "#2d84c6", "", "default"},
    {"Dibujo / Formas", "Círculo / Elipse", "shape_ellipse", 100, 100, "#2d84c6", "", "default"},
    {"Dibujo / Formas", "Línea", "shape_line", 180, 40, "#d5dde5", "", "default"},
    {"Dibujo / Formas", "Polilínea", "shape_polyline", 180, 90, "#d5dde5", "", "default"},
    {"Dibujo / Formas", "Polígono libre", "shape_free_polygon", 140, 110, "#2d84c6", "", "default"},
    {"Dibujo / Formas", "Polígono regular", "shape_polygon", 120, 120, "#2d84c6", "", "default"},
    {"Dibujo / Formas", "Rectángulo", "shape_rect", 150, 90, "#2d84c6", "", "default"},
    {"Dibujo / Formas", "Triángulo", "shape_triangle", 110, 95, "#2d84c6", "", "default"},
    {"Entrada / pantalla", "Ingresar numerales", "numeric_input", 130, 55, "#31d879", "VALOR", "numeric_input.digital.green"},
    {"Entrada / pantalla", "Ingresar texto", "text_input", 220, 55, "#31d879", "TEXTO", "default"},
    {"Entrada / pantalla", "Pantalla numérica", "numeric_display", 130, 55, "#31d879", "0.0", "numeric_display.digital.green"},
    {"Gráfico", "Alarm Viewer / Log de alarmas", "alarm_viewer", 520, 220, "#d64c4c", "ALARMAS", "default"},
    {"Gráfico", "Audit Trail Viewer", "audit_viewer", 620, 240, "#4f8fbf", "AUDIT TRAIL", "default"},
    {"Gráfico", "Gráfico de tendencias", "trend", 300, 160, "#35a86b", "TREND", "trend.dark.green"},
    {"Gráfico", "Histórico gráfico de tendencia", "historical_trend", 420, 220, "#00a8e8", "HISTÓRICO", "default"},
    {"Gráfico", "Visualizador de registro de datos", "data_table", 460, 220, "#35a86b", "REGISTRO", "default"},
    {"Industrial / Equipos", "Bomba", "pump", 170, 85, "#3f9147", "B-101", "pump.vacuum.green"},
    {"Industrial / Equipos", "Estanque", "tank", 120, 210, "#237aaf", "TK-101", "tank.vertical.steel"},
    {"Industrial / Piping", "Tubería", "pipe", 200, 30, "#9aa4ad", "", "pipe.steel"},
    {"Industrial / Válvulas", "Válvula", "valve", 100, 76, "#31a857", "Y20", "valve.butterfly.green"},
    {"Metro", "Barra", "bar", 70, 180, "#29a866", "", "bar.level.green"},
    {"Metro", "Medidor de puntero", "gauge", 150, 150, "#2b95ca", "", "gauge.dark"},
    {"Monitor", "Código QR", "qr", 120, 120, "#ffffff", "QR", "default"},
    {"Monitor", "Imagen", "image", 180, 120, "#ffffff", "", "default"},
    {"Objeto común", "Control deslizante", "slider", 190, 50, "#1b95c8", "", "slider.modern"},
    {"Objeto común", "Indicador / Pulsador bit", "bit_switch", 70, 70, "#30b85a", "BIT", "bit.lamp.green"},
    {"Objeto común", "Palabra indicadora", "word_indicator", 160, 45, "#2d84c6", "ESTADO", "word.status"},
    {"Objeto común", "Pulsador", "button", 150, 52, "#216aa5", "BOTÓN", "button.bevel.blue"},
    {"Objeto común", "Texto", "text", 180, 45, "#2d84c6", "TEXTO", "default"},
};

class LibraryPanel : public test::DialogTest {
protected:
    // The panel must be shown and its pending events handled before visualItemRect gives usable
    // row positions.
    LibraryPanel() {
        panel.resize(320, 900);
        panel.show();
        QApplication::processEvents();
    }
    // The rows shown, as "category/label".
    QStringList shown() const {
        QStringList out;
        QTreeWidget* tree = panel.tree();
        for (int c = 0; c < tree->topLevelItemCount(); ++c) {
            QTreeWidgetItem* category = tree->topLevelItem(c);
            // isHidden reports a row's own flag only, so the children of a hidden category could
            // still look visible; the category is skipped whole.
            if (category->isHidden()) continue;
            for (int i = 0; i < category->childCount(); ++i)
                if (!category->child(i)->isHidden()) out << category->text(0) + "/" + category->child(i)->text(0);
        }
        return out;
    }
    // Sends the four events of a real double click straight to the viewport, since item views take
    // mouse input there and visualItemRect uses its coordinates. The row is scrolled into view
    // first, so that its centre is a point the viewport can map back to the row.
    void double_click(QTreeWidgetItem* item) {
        panel.tree()->scrollToItem(item);
        const QPoint at = panel.tree()->visualItemRect(item).center();
        QWidget* viewport = panel.tree()->viewport();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
            // A mouse event reports the buttons held after it happened: none for a release, the
            // left one for a press or a double click.
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), Qt::LeftButton, held,
                              Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    }

    // Declared before the panel, so the private data root is in place while the panel is built and
    // outlives it on destruction.
    test::ScopedDataRoot root;
    orva::LibraryPanel panel;
};

TEST_F(LibraryPanel, TheTwentyNineKindsAndTheObjectsTheyAskFor) {
    QTreeWidget* tree = panel.tree();
    test::SignalRecorder<HmiObject> requested(&panel, &orva::LibraryPanel::object_requested);
    int row = 0;
    for (int c = 0; c < tree->topLevelItemCount(); ++c) {
        QTreeWidgetItem* category = tree->topLevelItem(c);
        EXPECT_TRUE(category->isExpanded());
        EXPECT_FALSE(category->data(0, orva::LibraryPanel::KIND_ROLE).isValid());
        // row runs on across categories while i restarts in each, which lines the nested tree rows
        // up with the flat table.
        for (int i = 0; i < category->childCount(); ++i, ++row) {
            // Stops before KINDS is read past its end; the check after the loops catches the
            // opposite case, too few rows.
            ASSERT_LT(row, 29);
            const Kind& k = KINDS[row];
            SCOPED_TRACE(k.kind);
            QTreeWidgetItem* item = category->child(i);
            EXPECT_EQ(u8(category->text(0)), k.category);
            EXPECT_EQ(u8(item->text(0)), k.label);
            EXPECT_EQ(u8(item->data(0, orva::LibraryPanel::KIND_ROLE).toString()), k.kind);
            // Cleared per row, so the single request counted below belongs to this double click.
            requested.clear();
            double_click(item);
            ASSERT_EQ(requested.count(), 1u);
            const HmiObject& o = std::get<0>(requested.at(0));
            EXPECT_EQ(o.kind(), k.kind);
            EXPECT_EQ(o.width(), k.width);
            EXPECT_EQ(o.height(), k.height);
            EXPECT_EQ(o.color(), k.colour);
            EXPECT_EQ(o.get("text"), k.text);
            EXPECT_EQ(o.get("appearance"), k.appearance);
            EXPECT_EQ(o.name(), k.label);
        }
    }
    EXPECT_EQ(row, 29);
    // A category row asks for nothing.
    requested.clear();
    double_click(tree->topLevelItem(0));
    EXPECT_EQ(requested.count(), 0u);
    test::save_snapshot(&panel, "studio/library_panel");
}

// Runs one panel through four searches in turn, so each text must also undo the hiding done by the
// one before; the empty text at the end has to bring back all 29 rows. "forma" finds its 8 rows
// through the category "Dibujo / Formas", as none of their labels contains it, and " BOMBA " shows
// that outer spaces and case are ignored.
TEST_F(LibraryPanel, SearchFilter) {
    struct Case {
        const char* text;
        int rows;
        const char* first;
    };
    for (const Case& c : {Case{"forma", 8, "Dibujo / Formas/Cuadrado"}, Case{" BOMBA ", 1, "Industrial / Equipos/Bomba"},
                          Case{"zzz", 0, nullptr}, Case{"", 29, "Dibujo / Formas/Cuadrado"}}) {
        SCOPED_TRACE(c.text);
        panel.search_edit()->setText(QString::fromUtf8(c.text));
        const QStringList rows = shown();
        EXPECT_EQ(rows.size(), c.rows);
        // first is null for the search without hits, where taking the first element of an empty
        // list would be invalid.
        if (c.first) {
            EXPECT_EQ(u8(rows.first()), c.first);
        }
        int categories = 0;
        for (int i = 0; i < panel.tree()->topLevelItemCount(); ++i) categories += !panel.tree()->topLevelItem(i)->isHidden();
        // Categories without a match must disappear too: 0 remain for no rows, all 9 for the full
        // list, and 1 for the two searches whose hits lie in a single category.
        EXPECT_EQ(categories, c.rows == 0 ? 0 : c.rows == 29 ? 9 : 1);
    }
}

TEST_F(LibraryPanel, ImageImport) {
    // 16 + 300 + 5 = 321 bytes ending in zeros: handling them as zero-terminated text would cut
    // the content short and break the Base64 comparison below.
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(300, '\xff') + QByteArray(5, '\0');
    // Two dots in the name: only the last suffix may go, so the object is called "a.b".
    const QString first = qs(root.file("a.b.png"));
    const QString second = qs(root.file("planta.jpg"));
    const QString folder = qs(root.file("carpeta.png"));
    for (const QString& path : {first, second}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
    }
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder stands between the two files, so the second object proves that one failure does
    // not end the import.
    prompts.path_lists = {{first, folder, second}};
    test::SignalRecorder<HmiObject> requested(&panel, &orva::LibraryPanel::object_requested);
    panel.import_image();
    ASSERT_EQ(prompts.of("open_files").size(), 1u);
    EXPECT_EQ(prompts.of("open_files")[0].title, "Importar imágenes al lienzo");
    ASSERT_EQ(requested.count(), 2u);
    const HmiObject& a = std::get<0>(requested.at(0));
    EXPECT_EQ(a.kind(), "image");
    EXPECT_EQ(a.name(), "a.b");
    EXPECT_EQ(a.width(), 180);
    EXPECT_EQ(a.height(), 120);
    EXPECT_EQ(a.color(), "#ffffff");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(a.get("image_b64").get<std::string>())), png);
    EXPECT_EQ(std::get<0>(requested.at(1)).name(), "planta");
    ASSERT_EQ(prompts.of("warning").size(), 1u);
    EXPECT_EQ(prompts.of("warning")[0].title, "Importación de imágenes");
    EXPECT_EQ(prompts.of("warning")[0].text, "No se pudieron importar 1 archivo(s).");

    // Over 25 MiB: refused without reading (a sparse file), counted as a failure.
    const QString big = qs(root.file("enorme.png"));
    {
        // The inner scope closes the file before the import opens it.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(orva::LibraryPanel::MAX_IMAGE_BYTES + 1));
    }
    requested.clear();
    prompts.path_lists = {{big}};
    panel.import_image();
    EXPECT_EQ(requested.count(), 0u);
    EXPECT_EQ(prompts.of("warning").back().text, "No se pudieron importar 1 archivo(s).");
    // Exactly the bound is accepted.
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Shortens the file from the refused import by one byte, so the two cases differ only in
        // crossing the bound.
        ASSERT_TRUE(f.resize(orva::LibraryPanel::MAX_IMAGE_BYTES));
    }
    prompts.path_lists = {{big}};
    panel.import_image();
    // The refused import left the recorder at 0, so this 1 comes from the accepted file alone.
    EXPECT_EQ(requested.count(), 1u);
    // Cancelled chooser: nothing.
    panel.import_image();
    EXPECT_EQ(requested.count(), 1u);
    // One warning came from the mixed import and one from the oversized file; the accepted file
    // and the cancelled chooser added none.
    EXPECT_EQ(prompts.of("warning").size(), 2u);
}

}  // namespace
}  // namespace orva_library_test
