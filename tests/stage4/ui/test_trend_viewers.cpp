// Trend chart and the two sample viewers over a real data-services database on a temp file:
// the chart's debug record and pixel probes for its cases (empty, flat, single sample,
// non-numeric series, palette wrap, non-finite and huge values, path cache); the trend
// dialog's window and selection order, 6000-sample cap and export of the loaded series;
// the record viewer's newest-first table and oldest-first CSV; failed writes reported with
// the system's text while the old file stays (a full disk through the file-ops seam).
#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/viewer_csv.h"
#include "stage4/stage4_storage.h"
#include "stage4/ui/trend_viewers.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"

namespace orva {
namespace {

// Checks a trend chart by the record of its last paint and by pixels of a grabbed image, then two
// viewer dialogs over rows in a temporary database. The trend dialog queries a time window that
// ends at the current clock, keeps the loaded series, hands it to its chart and exports from that
// same copy; the record viewer loads the last rows of one tag and exports those. A manual clock
// standing at END makes the windows repeatable. Choosers and message boxes are answered from a
// queue and recorded, so tests push a path before they click export.
constexpr double END = 1700000600.0;
const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A missing value becomes a JSON null in value_real, the form of a reading that has text but no
// number.
Json sample(double t, std::optional<double> value, const std::string& text = "") {
    Json row{{"tag", "x"}, {"ts_epoch", t}, {"ts_iso", "t"}, {"value_text", text}, {"quality", "GOOD"}};
    row["value_real"] = value ? Json(*value) : Json();
    return row;
}

// A file that cannot be opened gives an empty array, so comparing with expected bytes fails for a
// missing file too.
QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True when a pixel of `color` lies within `radius` of (x, y).
bool color_near(const QImage& image, int x, int y, const QColor& color, int radius = 2) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            // Points outside the image are skipped, so a probe may sit at the border. The colour
            // must match exactly; the radius is what allows for rounding and soft line edges.
            const QPoint p(x + dx, y + dy);
            if (image.rect().contains(p) && image.pixelColor(p) == color) return true;
        }
    return false;
}

class TrendChartTest : public ::testing::Test {
protected:
    // The plot is 725 pixels wide and 335 high at this size, and the pixel probes below are
    // computed from these numbers.
    TrendChartTest() { chart.resize(800, 400); }  // plot 55..780 x 20..355
    // Grabbing renders the widget without showing it, and this painting is what fills
    // last_paint(), so call draw() before reading the record.
    QImage draw() { return chart.grab().toImage(); }
    TrendChartWidget chart;
};

// One series has no samples and the other has a text without a number; neither gives a point, so
// the chart counts as empty. The first probe lies outside the plot and the second inside it, clear
// of the centre.
TEST_F(TrendChartTest, EmptyTextOnBackgroundAndPlotFill) {
    chart.set_series({{"A", {}}, {"B", {sample(1, std::nullopt, "abc")}}});
    const QImage image = draw();
    EXPECT_TRUE(chart.last_paint().empty);
    EXPECT_EQ(image.pixelColor(5, 5), QColor("#10161b"));
    EXPECT_EQ(image.pixelColor(100, 60), QColor("#151d23"));
    EXPECT_GE(chart.minimumHeight(), 380);
    test::shot(&chart, "trend_empty");
}

TEST_F(TrendChartTest, CasesByPaintRecord) {
    struct Case {
        const char* name;
        TrendSeries series;
        double v_min, v_max, t_min, t_max;
        std::vector<int> plotted;
        std::vector<int> legend_x;  // -1: skipped
    };
    // A range of zero width is widened by 1 to avoid dividing by zero: the flat line at 5 spans 5
    // to 6, and a single sample at time 3 spans 3 to 4. Left-out samples do not count for the time
    // range either: with infinities and NaN at 0, 2 and 3, the range starts at 1, the first finite
    // sample.
    const std::vector<Case> cases = {
        {"flat line", {{"A", {sample(0, 5), sample(10, 5)}}}, 5, 6, 0, 10, {2}, {60}},
        {"single sample", {{"A", {sample(3, 2)}}}, 2, 3, 3, 4, {1}, {60}},
        {"non-numeric series keeps its slot",
         {{"N", {sample(0, std::nullopt, "x")}}, {"B", {sample(0, 1), sample(5, 2)}}},
         1, 2, 0, 5, {0, 2}, {-1, 205}},
        {"non-finite values count as null",
         {{"A", {sample(0, INF), sample(1, 4), sample(2, NaN), sample(3, -INF), sample(4, 6)}}},
         4, 6, 1, 4, {2}, {60}},
        {"huge values", {{"A", {sample(0, -1e308), sample(1, 1e308)}}}, -1e308, 1e308, 0, 1, {2}, {60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chart.set_series(c.series);
        draw();
        const auto& record = chart.last_paint();
        EXPECT_FALSE(record.empty);
        EXPECT_EQ(record.v_min, c.v_min);
        EXPECT_EQ(record.v_max, c.v_max);
        EXPECT_EQ(record.t_min, c.t_min);
        EXPECT_EQ(record.t_max, c.t_max);
        // Stops here on a mismatch, since the loop below indexes both lists with the same counter.
        ASSERT_EQ(record.series.size(), c.plotted.size());
        for (std::size_t i = 0; i < c.plotted.size(); ++i) {
            EXPECT_EQ(record.series[i].plotted, c.plotted[i]);
            EXPECT_EQ(record.series[i].legend_x, c.legend_x[i]);
            // A skipped series records no colour, but its index is still used up: the series after
            // it is drawn with palette entry 1 at legend position 60 + 145 = 205.
            const QColor expected =
                c.legend_x[i] < 0 ? QColor() : TrendChartWidget::palette_color(static_cast<int>(i));
            EXPECT_EQ(record.series[i].color, expected);
        }
    }
}

// With the range widened from 5 to 6, the value 5 is the minimum and maps to y 355, the lower
// edge. The second probe shows that the line is not centred at mid-height.
TEST_F(TrendChartTest, FlatLineRunsAlongTheBottomEdge) {
    chart.set_series({{"A", {sample(0, 5), sample(10, 5)}}});
    const QImage image = draw();
    EXPECT_TRUE(color_near(image, 400, 355, QColor("#00b7ff")));
    EXPECT_FALSE(color_near(image, 400, 200, QColor("#00b7ff"), 5));
    test::shot(&chart, "trend_flat");
}

// Value labels wider than their 48-pixel box are drawn smaller, never cut at the widget's
// left edge: the label's ink starts clear of the box's left edge.
TEST_F(TrendChartTest, WideValueLabelsAreWhole) {
    chart.set_series({{"A", {sample(0, -12345.67), sample(10, 98765.43)}}});
    const QImage image = draw();
    const QColor background("#10161b");
    // The two bands are 20 pixels high, one starting at the top of the plot and one ending at its
    // bottom, 335 + 20 = 355.
    for (const int top : {20, 335}) {
        SCOPED_TRACE(top);
        // Starts one past the last scanned column, so a value still at 50 means that no ink was
        // found; the second check below uses this to make sure a label was drawn at all.
        int left = 50;  // the leftmost column with ink
        for (int y = top; y < top + 20; ++y)
            for (int x = 0; x < 50; ++x)
                if (image.pixelColor(x, y) != background) left = std::min(left, x);
        EXPECT_GE(left, 3);  // a label cut by its box touches the box's edge (x 2)
        EXPECT_LT(left, 50);
    }
    test::shot(&chart, "trend_wide_labels");
}

// The difference 1e308 - (-1e308) exceeds the range of a double and becomes infinite, so positions
// cannot be computed from it directly. The probe at (417, 187) is where the line passes if the
// scaling avoids that overflow.
TEST_F(TrendChartTest, DiagonalLineIsDrawnInItsColourEvenAtHugeScale) {
    chart.set_series({{"A", {sample(0, -1e308), sample(1, 1e308)}}});
    const QImage image = draw();
    // Midpoint of the diagonal from the bottom-left to the top-right corner of the plot.
    EXPECT_TRUE(color_near(image, (55 + 780) / 2, (20 + 355) / 2, QColor("#00b7ff")));
}

// Sample i lies at x = 55 + 0.725 i and y = 355 - 0.335 i; sample 127, for instance, is at (147,
// 312). The probes take 127, 254 and 381, multiples of 127, the neighbours of the first, and
// points near the ends and the middle. A gap at one of them would leave no line colour nearby.
TEST_F(TrendChartTest, LongLineIsUnbrokenWhereItsStrokeRunsMeet) {
    std::vector<Json> samples;
    for (int i = 0; i <= 1000; ++i) samples.push_back(sample(i, i));
    chart.set_series({{"A", samples}});
    const QImage image = draw();
    for (int i : {1, 126, 127, 128, 254, 381, 500, 999}) {
        SCOPED_TRACE(i);
        const double f = i / 1000.0;
        EXPECT_TRUE(color_near(image, static_cast<int>(55 + f * 725), static_cast<int>(355 - f * 335),
                               QColor("#00b7ff")));
    }
}

// Nine series show the wrap: index 8 gets the colour of index 0. The wider widget makes room for
// the ninth legend entry at 60 + 8 * 145 = 1220, and names are cut to 20 characters.
TEST_F(TrendChartTest, PaletteWrapsAndLegendIsCut) {
    TrendSeries series;
    for (int i = 0; i < 9; ++i)
        series.push_back({"Serie_numero_" + std::to_string(i) + "_con_nombre_largo", {sample(0, i), sample(1, i + 1)}});
    chart.resize(1400, 400);
    chart.set_series(series);
    draw();
    const auto& record = chart.last_paint();
    ASSERT_EQ(record.series.size(), 9u);
    EXPECT_EQ(record.series[8].color, QColor("#00b7ff"));
    EXPECT_EQ(record.series[8].legend_x, 60 + 8 * 145);
    EXPECT_EQ(record.series[0].legend, "Serie_numero_0_con_n");
    EXPECT_EQ(record.series[0].legend.size(), 20);
}

// The counter grows when the chart goes through its samples to build the line. Repainting the same
// data at the same size must reuse the built path, while a resize changes the pixel positions and
// forces a new walk.
TEST_F(TrendChartTest, UnchangedRepaintWalksNoSamples) {
    std::vector<Json> samples;
    for (int i = 0; i < 1000; ++i) samples.push_back(sample(i, std::sin(i / 10.0)));
    chart.set_series({{"A", samples}});
    draw();
    const long long walked = chart.samples_walked();
    EXPECT_GT(walked, 0);
    draw();
    draw();
    EXPECT_EQ(chart.samples_walked(), walked);
    chart.resize(700, 400);
    draw();
    EXPECT_GT(chart.samples_walked(), walked);
    test::shot(&chart, "trend_wave");
}

// ---- dialogs over the real database -------------------------------------------------------

class ViewerTest : public test::DialogTest {
protected:
    // Opens the database under the temporary root, so root has to stay declared before storage.
    ViewerTest() : storage(root.file("data/stage4.sqlite")) {
        std::vector<SampleRow> rows;
        const auto add = [&](const std::string& tag, double t, std::optional<double> real, const std::string& text,
                             const std::string& iso) {
            rows.push_back(SampleRow{tag, t, iso, text, real, "GOOD", "TEST"});
        };
        // The Temp rows surround a window of 600 seconds ending at END: one a second too old, one
        // exactly on the start, one exactly on the end and one five seconds after it.
        add("Temp", END - 601, 1.0, "1.0", "T-601");
        add("Temp", END - 600, 2.0, "2.0", "T-600");
        add("Temp", END - 300, 3.0, "3.0", "T-300");
        add("Temp", END, 4.0, "4.0", "T0");
        add("Temp", END + 5, 5.0, "5.0", "T+5");
        add("Presion", END - 200, INF, "inf", "P-200");
        add("Presion", END - 150, NaN, "nan", "P-150");
        // The text differs from the number on purpose of the format: its comma makes the CSV field
        // need quotes.
        add("Presion", END - 100, 7.5, "7,5", "P-100");
        add("Presion", END - 50, 8.0, "8", "P-50");
        // 7000 rows at 0.05 s run from END - 590 to about END - 240, so they lie inside the window
        // entirely and it is the cap of 6000 that cuts them, not the time range.
        for (int i = 0; i < 7000; ++i)
            add("Grande", END - 590 + i * 0.05, i, std::to_string(i), "G" + std::to_string(i));
        storage.insert_samples(rows);
        // Vacio is configured but has no rows, which gives the viewers a tag that loads empty.
        for (const char* name : {"Temp", "Presion", "Grande", "Vacio"}) project.historian_tags[name] = Json::object();
    }
    static void select(QListWidget* list, const std::vector<QString>& names) {
        // Selects one by one in the given order, because the dialog keeps its series in that
        // order. The names must be in the list: a missing one yields a null item.
        for (const QString& name : names) list->findItems(name, Qt::MatchExactly).value(0)->setSelected(true);
    }
    test::ScopedDataRoot root;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(
        std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<long long>(END))));
    // Installs the manual clock for the lifetime of the fixture; declared after clock, which it is
    // built from.
    ScopedClock scoped_clock{clock};
    Stage4Storage storage;
    TagStore tags;
    HmiProject project{&tags};
};

// Loads without a selection first, then with four tags, then again after time has moved on, so
// each load must replace the previous result.
TEST_F(ViewerTest, HistoricalTrendDialogLoadsTheWindowInSelectionOrder) {
    HistoricalTrendDialog dialog(project, &storage);
    EXPECT_EQ(dialog.windowTitle(), "Tendencias históricas");
    ASSERT_EQ(dialog.tag_list()->count(), 4);
    EXPECT_EQ(dialog.tag_list()->item(0)->text(), "Grande");
    EXPECT_FALSE(dialog.loaded());
    // With nothing selected, loading shows a message and leaves loaded() without a value, which
    // differs from a loaded series that is empty.
    find_button(&dialog, "Cargar")->click();
    ASSERT_EQ(prompts.of("information").size(), 1u);
    EXPECT_EQ(prompts.of("information")[0].title, "Tendencias");
    EXPECT_EQ(prompts.of("information")[0].text, "Selecciona uno o más TAGs.");
    EXPECT_FALSE(dialog.loaded());
    dialog.resize(1250, 760);
    test::shot(&dialog, "trend_dialog_empty");

    // The order differs from the list, which is sorted and starts with Grande, so the checks below
    // can tell selection order from list order.
    select(dialog.tag_list(), {"Presion", "Temp", "Vacio", "Grande"});
    find_button(&dialog, "Cargar")->click();
    ASSERT_TRUE(dialog.loaded());
    const TrendSeries& series = *dialog.loaded();
    ASSERT_EQ(series.size(), 4u);
    EXPECT_EQ(series[0].first, "Presion");
    EXPECT_EQ(series[1].first, "Temp");
    EXPECT_EQ(series[2].first, "Vacio");
    EXPECT_EQ(series[3].first, "Grande");
    ASSERT_EQ(series[1].second.size(), 3u);  // end - 600 .. end, both included
    EXPECT_EQ(series[1].second.front()["ts_iso"], "T-600");
    EXPECT_EQ(series[1].second.back()["ts_iso"], "T0");
    EXPECT_TRUE(series[2].second.empty());
    ASSERT_EQ(series[3].second.size(), 6000u);  // the first 6000 of the window
    EXPECT_EQ(series[3].second.front()["ts_iso"], "G0");
    EXPECT_EQ(series[3].second.back()["ts_iso"], "G5999");
    dialog.show();
    test::shot(&dialog, "trend_3series");
    const auto& record = dialog.chart()->last_paint();
    ASSERT_EQ(record.series.size(), 4u);
    EXPECT_EQ(record.series[0].plotted, 2);  // inf and NaN left out
    EXPECT_EQ(record.series[2].legend_x, -1);
    // Vacio in slot 2 draws nothing but keeps its slot, so Grande has the fourth colour and not
    // the third.
    EXPECT_EQ(record.series[3].color, QColor("#ff6b62"));
    EXPECT_EQ(record.v_min, 0.0);
    // Grande sets both limits: its values start at 0, and the cap ends them at 5999 instead of
    // 6999.
    EXPECT_EQ(record.v_max, 5999.0);

    // The range is counted back from the clock at each load.
    clock->advance(std::chrono::seconds(400));
    find_button(&dialog, "Cargar")->click();
    // The window now runs from END - 200 to END + 400, so T-300 has dropped out and T+5, which was
    // in the future, has come in.
    EXPECT_EQ(dialog.loaded()->at(1).second.size(), 2u);  // T0, T+5
}

// Export writes the series that is loaded and loads by itself only when there is none. The same
// expected bytes are therefore used again after the selection has changed.
TEST_F(ViewerTest, TrendExportWritesTheLoadedSeries) {
    HistoricalTrendDialog dialog(project, &storage);
    // Export with nothing selected: the load's message, no chooser.
    find_button(&dialog, "Exportar CSV")->click();
    EXPECT_EQ(prompts.of("information").size(), 1u);
    EXPECT_TRUE(prompts.of("save_file").empty());

    select(dialog.tag_list(), {"Presion", "Temp", "Vacio"});
    const QString path = QString::fromStdString(root.file("tendencias.csv"));
    prompts.paths.push_back(path);
    find_button(&dialog, "Exportar CSV")->click();  // loads first
    ASSERT_EQ(prompts.of("save_file").size(), 1u);
    EXPECT_EQ(prompts.of("save_file")[0].title, "Exportar tendencias");
    // The file starts with a UTF-8 byte order mark and ends its lines with CRLF. The value column
    // holds the stored text, so 8.0 appears as "8" and infinity as "inf", and "7,5" is quoted for
    // its comma. T-601 and T+5 are outside the window, and the empty Vacio adds no line.
    const QByteArray golden =
        "\xEF\xBB\xBFtag,timestamp,value,quality\r\n"
        "Presion,P-200,inf,GOOD\r\n"
        "Presion,P-150,nan,GOOD\r\n"
        "Presion,P-100,\"7,5\",GOOD\r\n"
        "Presion,P-50,8,GOOD\r\n"
        "Temp,T-600,2.0,GOOD\r\n"
        "Temp,T-300,3.0,GOOD\r\n"
        "Temp,T0,4.0,GOOD\r\n";
    EXPECT_EQ(file_bytes(path), golden);

    // A changed selection and range are not re-queried: the old series is written.
    dialog.tag_list()->clearSelection();
    select(dialog.tag_list(), {"Grande"});
    dialog.range_choice()->setCurrentIndex(4);
    const QString again = QString::fromStdString(root.file("otra.csv"));
    prompts.paths.push_back(again);
    find_button(&dialog, "Exportar CSV")->click();
    EXPECT_EQ(file_bytes(again), golden);

    // An unwritable target (a folder): critical box titled like the chooser; nothing else.
    prompts.paths.push_back(QString::fromStdString(root.path()));
    find_button(&dialog, "Exportar CSV")->click();
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, "Exportar tendencias");
    EXPECT_FALSE(prompts.of("critical")[0].text.isEmpty());
    EXPECT_EQ(file_bytes(path), golden);
}

// The viewer limits by number of rows, not by time: the newest rows of the tag are loaded,
// displayed newest first and exported in the opposite order.
TEST_F(ViewerTest, DataRecordViewerTableNewestFirstCsvOldestFirst) {
    std::vector<SampleRow> rows;
    // 600 rows against an initial limit of 500: the table runs from A599, with value 2 * 599 =
    // 1198, down to A100. They are all older than 400 seconds, which does not matter here.
    for (int i = 0; i < 600; ++i)
        rows.push_back(SampleRow{"Alfa", END - 1000 + i, "A" + std::to_string(i), std::to_string(i * 2), i * 2.0,
                                 i % 2 ? "GOOD" : "BAD", "TEST"});
    storage.insert_samples(rows);
    project.historian_tags["Alfa"] = Json::object();
    DataRecordViewerDialog dialog(project, &storage);
    EXPECT_EQ(dialog.windowTitle(), "Visualizador de registro de datos");
    EXPECT_EQ(dialog.tag_choice()->currentText(), "Alfa");  // loaded at opening
    ASSERT_EQ(dialog.table()->rowCount(), 500);
    EXPECT_EQ(dialog.table()->item(0, 0)->text(), "A599");
    EXPECT_EQ(dialog.table()->item(0, 1)->text(), "1198");
    EXPECT_EQ(dialog.table()->item(0, 3)->text(), "Alfa");
    EXPECT_EQ(dialog.table()->item(499, 0)->text(), "A100");
    dialog.show();
    test::shot(&dialog, "datarecord_500");

    dialog.rows_spin()->setValue(3);
    EXPECT_EQ(dialog.rows_spin()->value(), 10);  // 10 at least
    dialog.tag_choice()->setCurrentText("Temp");
    EXPECT_EQ(dialog.table()->rowCount(), 500);  // choosing a tag does not reload
    find_button(&dialog, "Cargar")->click();
    // Temp has five rows, fewer than the limit of 10, and T+5 is among them although it lies after
    // the clock's time.
    ASSERT_EQ(dialog.table()->rowCount(), 5);
    EXPECT_EQ(dialog.table()->item(0, 0)->text(), "T+5");

    const QString path = QString::fromStdString(root.file("registro.csv"));
    prompts.paths.push_back(path);
    find_button(&dialog, "Exportar CSV")->click();
    ASSERT_EQ(prompts.of("save_file").size(), 1u);
    EXPECT_EQ(prompts.of("save_file")[0].title, "Exportar datos");
    EXPECT_EQ(file_bytes(path), QByteArray("\xEF\xBB\xBFtimestamp,value,quality,tag\r\n"
                                           "T-601,1.0,GOOD,Temp\r\n"
                                           "T-600,2.0,GOOD,Temp\r\n"
                                           "T-300,3.0,GOOD,Temp\r\n"
                                           "T0,4.0,GOOD,Temp\r\n"
                                           "T+5,5.0,GOOD,Temp\r\n"));
    // The folder itself is given as the target, so the write fails and the box carries the
    // chooser's title.
    prompts.paths.push_back(QString::fromStdString(root.path()));
    find_button(&dialog, "Exportar CSV")->click();
    ASSERT_EQ(prompts.of("critical").size(), 1u);
    EXPECT_EQ(prompts.of("critical")[0].title, "Exportar datos");

    // No rows loaded: export asks nothing.
    dialog.tag_choice()->setCurrentText("Vacio");
    find_button(&dialog, "Cargar")->click();
    EXPECT_EQ(dialog.table()->rowCount(), 0);
    find_button(&dialog, "Exportar CSV")->click();
    // Still the two choosers from the exports above: an empty table stops the export before a path
    // is asked for.
    EXPECT_EQ(prompts.of("save_file").size(), 2u);
}

// Both dialogs export over an existing file while the write step is replaced by one that fails
// halfway. The error text must reach the box unchanged and the target must keep its content.
TEST_F(ViewerTest, FailedWriteShowsTheSystemTextAndKeepsTheOldFile) {
    project.historian_tags = Json{{"Temp", Json::object()}};
    const QString path = QString::fromStdString(root.file("exports/old.csv"));
    // Opening a QFile for writing does not create missing folders, so the folder is made first.
    QDir().mkpath(QFileInfo(path).path());
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content\r\n");
    }
    // Taken from the system at run time, so the comparison holds whatever text the platform gives
    // for this error.
    const QString no_space = QString::fromLocal8Bit(std::strerror(ENOSPC));
    // Half the bytes reach the temporary file, then the disk is full.
    ScopedViewerFileOps full_disk([&](QSaveFile& file, const QByteArray& bytes) -> std::optional<QString> {
        // QSaveFile collects the bytes in a temporary file and replaces the target on commit.
        // Returning a text reports failure, so the half-written data must be dropped without a
        // commit.
        file.write(bytes.left(bytes.size() / 2));
        return no_space;
    });
    HistoricalTrendDialog trends(project, &storage);
    select(trends.tag_list(), {"Temp"});
    // Temp is the sole configured tag, so opening the viewer already loads its rows and export has
    // something to write.
    DataRecordViewerDialog records(project, &storage);
    struct Case {
        const char* title;
        QDialog* dialog;
    };
    for (const Case& c : {Case{"Exportar tendencias", &trends}, Case{"Exportar datos", &records}}) {
        SCOPED_TRACE(c.title);
        // Both passes share the recorder, so the calls of the first are cleared to let each expect
        // exactly one box.
        prompts.calls.clear();
        prompts.paths.push_back(path);
        find_button(c.dialog, "Exportar CSV")->click();
        ASSERT_EQ(prompts.of("critical").size(), 1u);
        EXPECT_EQ(prompts.of("critical")[0].title, c.title);
        EXPECT_EQ(prompts.of("critical")[0].text, no_space);
        EXPECT_EQ(file_bytes(path), QByteArray("old content\r\n"));
        EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList{"old.csv"});  // no temp left
    }
}

}  // namespace
}  // namespace orva
