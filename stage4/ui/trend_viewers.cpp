/*
 * Charts, tabulates and exports historian samples. One dialog loads the selected TAGs over a time
 * range into a line chart; the other lists the recent samples of a single TAG. Both keep what they
 * last loaded and export from that instead of querying again, and both accept a null database,
 * which makes load() return early. The chart separates layout from drawing: build_layout() turns
 * samples into pixel polygons when the data or the size has changed, and paintEvent() draws those
 * cached results.
 */
#include "stage4/ui/trend_viewers.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/base/clock.h"
#include "core/base/number_text.h"
#include "core/engine_refs.h"
#include "core/hmi_project.h"
#include "designer/dialogs/cell_text.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/table_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/dialogs/viewer_csv.h"

namespace orva {
namespace {

const QColor BACKGROUND("#10161b");
const QColor PLOT_FILL("#151d23");
const QColor GRID("#26323a");
const QColor TEXT("#66758a");
// The array length is fixed by PALETTE_SIZE, so raising that constant without adding colours here
// would leave null pointers at the end.
constexpr std::array<const char*, TrendChartWidget::PALETTE_SIZE> PALETTE{
    "#00b7ff", "#38d26f", "#ffcc3d", "#ff6b62", "#bc79ff", "#00e0c6", "#ff8ad8", "#e7eef4"};
const QString EMPTY_TEXT = QStringLiteral("Sin datos históricos en el rango seleccionado");
// Points per polyline in paintEvent(). It must stay above 1, since the loop there advances by
// STROKE_RUN - 1.
constexpr int STROKE_RUN = 128;

// The plotted value of a sample: a finite value_real (a device inf/NaN counts as null).
std::optional<double> plotted_value(const Json& sample) {
    const auto it = sample.find("value_real");
    if (it == sample.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    // The timestamp is checked as well although only the value is returned; callers can then read
    // ts_epoch of an accepted sample without testing it.
    if (!sample.contains("ts_epoch") || !sample["ts_epoch"].is_number()) return std::nullopt;
    if (!std::isfinite(sample["ts_epoch"].get<double>())) return std::nullopt;
    return value;
}

// (value - lo) / (hi - lo) without overflow for values near the double range; 0 for a
// span that is not positive.
double fraction(double value, double lo, double hi) {
    // Both ends are halved before subtracting: for -1.7e308 and 1.7e308 the plain difference is
    // infinite, the halved one is 1.7e308. For 15 between 10 and 20 the result is (7.5 - 5) / 5 =
    // 0.5. The negated test also catches a NaN span.
    const double span = hi * 0.5 - lo * 0.5;
    if (!(span > 0.0)) return 0.0;
    return (value * 0.5 - lo * 0.5) / span;
}

// The names come from the project's configuration, not from the database, and the enabled flag is
// not consulted, so a disabled TAG is still offered.
QStringList historized_tags(const HmiProject& project) {
    std::vector<std::string> names;
    if (project.historian_tags.is_object())
        for (const auto& entry : project.historian_tags.items()) names.push_back(entry.key());
    std::sort(names.begin(), names.end());
    QStringList out;
    for (const std::string& name : names) out.append(QString::fromStdString(name));
    return out;
}

// The seconds become the combo's item data, which load() subtracts from the current time.
struct Range {
    const char* label;
    int seconds;
};
constexpr std::array<Range, 5> RANGES{{{"Últimos 10 min", 600},
                                       {"Última hora", 3600},
                                       {"Últimas 8 horas", 28800},
                                       {"Últimas 24 horas", 86400},
                                       {"Últimos 7 días", 604800}}};

const QString TREND_TITLE = QStringLiteral("Tendencias históricas");
const QString TREND_EXPORT_TITLE = QStringLiteral("Exportar tendencias");
const QString RECORD_TITLE = QStringLiteral("Visualizador de registro de datos");
const QString RECORD_EXPORT_TITLE = QStringLiteral("Exportar datos");

}  // namespace

// ---- chart --------------------------------------------------------------------------------

TrendChartWidget::TrendChartWidget(QWidget* parent) : QWidget(parent) { setMinimumHeight(380); }

// Colours repeat after the palette ends, so index 8 looks like index 0. The index must not be
// negative: its remainder would turn into a huge array position.
QColor TrendChartWidget::palette_color(int i) { return QColor(PALETTE[static_cast<std::size_t>(i % PALETTE_SIZE)]); }

// Only marks the layout as stale; the work waits for the next paint, so several calls before it
// cost one build.
void TrendChartWidget::set_series(const TrendSeries& series) {
    series_ = series;
    dirty_ = true;
    update();
}

// Works in two passes, because no point can be placed before the extremes of all series are known.
// All series share one time axis and one value axis.
void TrendChartWidget::build_layout() {
    // Leaves margins of 55 left, 20 top, 20 right and 45 bottom: a widget of 800 x 400 gets a plot
    // of 725 x 335. paintEvent() computes the same rectangle, and the two must stay equal or the
    // lines no longer match the grid. The max() calls keep a tiny widget from giving negative
    // sizes.
    const QRectF plot(55, 20, std::max(0, width() - 75), std::max(0, height() - 65));
    PaintRecord record;
    // Infinite starting bounds let the first accepted sample replace all four.
    record.t_min = record.v_min = std::numeric_limits<double>::infinity();
    record.t_max = record.v_max = -std::numeric_limits<double>::infinity();
    for (const auto& entry : series_) {
        PaintRecord::Series info;
        info.tag = entry.first;
        for (const Json& sample : entry.second) {
            ++samples_walked_;
            const auto value = plotted_value(sample);
            if (!value) continue;
            const double t = sample["ts_epoch"].get<double>();
            record.t_min = std::min(record.t_min, t);
            record.t_max = std::max(record.t_max, t);
            record.v_min = std::min(record.v_min, *value);
            record.v_max = std::max(record.v_max, *value);
            ++info.plotted;
        }
        record.plotted += info.plotted;
        record.series.push_back(info);
    }
    // One polygon per series, empty ones included, so that one index fits series_, record.series
    // and paths_.
    paths_.assign(series_.size(), QPolygonF());
    record.empty = record.plotted == 0;
    if (record.empty) {
        // Replaces the infinite starting bounds, which no sample has touched.
        record.t_min = record.t_max = record.v_min = record.v_max = 0.0;
    } else {
        // A single sample or a constant value would give a zero span. A constant 7 gets the range
        // 7 to 8 and runs along the bottom edge. At 1e300 the added 1 is lost in rounding, and
        // fraction() then returns 0.
        if (record.t_max <= record.t_min) record.t_max = record.t_min + 1;
        if (record.v_max <= record.v_min) record.v_max = record.v_min + 1;
        for (std::size_t i = 0; i < series_.size(); ++i) {
            PaintRecord::Series& info = record.series[i];
            if (info.plotted == 0) continue;
            // The position counts skipped series too, so a TAG keeps its colour whether or not the
            // others have data. The third series has its legend at 60 + 2 * 145 = 350, and a
            // skipped one leaves a gap.
            const int position = static_cast<int>(i);
            info.color = palette_color(position);
            info.legend_x = 60 + position * 145;
            info.legend = QString::fromStdString(info.tag).left(LEGEND_CHARS);
            QPolygonF& path = paths_[i];
            path.reserve(info.plotted);
            for (const Json& sample : series_[i].second) {
                ++samples_walked_;
                const auto value = plotted_value(sample);
                if (!value) continue;
                const double t = sample["ts_epoch"].get<double>();
                // Pixel y grows downwards, hence the subtraction: v_min falls on the bottom edge
                // and v_max on the top edge.
                path.append(QPointF(plot.left() + fraction(t, record.t_min, record.t_max) * plot.width(),
                                    plot.bottom() - fraction(*value, record.v_min, record.v_max) * plot.height()));
            }
        }
    }
    // Published last. If an exception ends the build earlier, the stale flag or the old size
    // remains, and the next paint builds again.
    record_ = record;
    built_for_ = size();
    dirty_ = false;
}

void TrendChartWidget::paintEvent(QPaintEvent*) {
    try {
        // The polygons hold pixel coordinates, so a resize invalidates them just as new data does.
        if (dirty_ || built_for_ != size()) build_layout();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillRect(rect(), BACKGROUND);
        const QRectF plot(55, 20, std::max(0, width() - 75), std::max(0, height() - 65));
        painter.setPen(QPen(GRID, 1));
        painter.setBrush(PLOT_FILL);
        painter.drawRect(plot);
        // Six lines bound five equal bands; a plot 335 high has one every 67 pixels.
        for (int i = 0; i <= 5; ++i) {
            const double y = plot.top() + plot.height() * i / 5.0;
            painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        }
        painter.setBrush(Qt::NoBrush);
        if (record_.empty) {
            painter.setPen(TEXT);
            painter.drawText(plot, Qt::AlignCenter, EMPTY_TEXT);
            return;
        }
        for (std::size_t i = 0; i < record_.series.size(); ++i) {
            const PaintRecord::Series& info = record_.series[i];
            if (info.plotted == 0) continue;
            painter.setPen(QPen(info.color, 2));
            // In runs of STROKE_RUN points: the rasteriser slows down steeply on one long
            // antialiased line; consecutive runs share their end point.
            const QPolygonF& line = paths_[i];
            // For 300 points the runs start at 0, 127 and 254 and hold 128, 128 and 46 points. A
            // series of one point has no segment, so it shows only its legend.
            for (int start = 0; start + 1 < line.size(); start += STROKE_RUN - 1)
                painter.drawPolyline(line.constData() + start, std::min<int>(STROKE_RUN, line.size() - start));
            painter.drawText(QPointF(info.legend_x, height() - 15), info.legend);
        }
        painter.setPen(TEXT);
        // A label wider than its box is drawn smaller, never with its first digits cut off.
        const auto value_label = [&painter](const QRectF& box, double value) {
            const QString text = QString::fromStdString(format_fixed(value, 2));
            // Shrinks a copy of the font by half a point at a time until the text fits 46 of the
            // 48 pixels or the size is down to 5. A font sized in pixels reports a point size of
            // -1 and is left as it is.
            QFont font = painter.font();
            // One pixel clear of the box on each side.
            const auto too_wide = [&](const QFont& f) {
                return QFontMetricsF(f, painter.device()).horizontalAdvance(text) > box.width() - 2;
            };
            while (font.pointSizeF() > 5.0 && too_wide(font)) font.setPointSizeF(font.pointSizeF() - 0.5);
            // Saved and restored so that the second label starts again from the full font size.
            painter.save();
            painter.setFont(font);
            painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, text);
            painter.restore();
        };
        value_label(QRectF(2, plot.top(), 48, 20), record_.v_max);
        value_label(QRectF(2, plot.bottom() - 20, 48, 20), record_.v_min);
    } catch (...) {
        // A paint never throws; the next update draws again.
    }
}

// ---- historical trends --------------------------------------------------------------------

HistoricalTrendDialog::HistoricalTrendDialog(HmiProject& project, HistorianReader* database, QWidget* parent)
    : QDialog(parent), database_(database) {
    setWindowTitle(TREND_TITLE);
    resize(1250, 760);
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    tags_ = new QListWidget;
    tags_->setMaximumWidth(300);
    // Each click toggles a row, so several TAGs can be picked without holding a key.
    tags_->setSelectionMode(QAbstractItemView::MultiSelection);
    tags_->addItems(historized_tags(project));
    set_test_id(tags_, QStringLiteral("tags"));
    body->addWidget(tags_);
    auto* right = new QVBoxLayout;
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Rango:")));
    range_ = new QComboBox;
    for (const Range& range : RANGES) range_->addItem(QString::fromUtf8(range.label), range.seconds);
    set_test_id(range_, QStringLiteral("range"));
    bar->addWidget(range_);
    auto* load_button = new QPushButton(QStringLiteral("Cargar"));
    auto* export_button = new QPushButton(QStringLiteral("Exportar CSV"));
    // Keeps Enter from pressing a button that happens to be auto-default in this dialog.
    load_button->setAutoDefault(false);
    export_button->setAutoDefault(false);
    bar->addWidget(load_button);
    bar->addWidget(export_button);
    bar->addStretch(1);
    right->addLayout(bar);
    chart_ = new TrendChartWidget;
    right->addWidget(chart_, 1);
    body->addLayout(right, 1);
    layout->addLayout(body, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    box->button(QDialogButtonBox::Close)->setAutoDefault(false);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    connect(load_button, &QPushButton::clicked, this, [this] { guarded(this, TREND_TITLE, [this] { load(); }); });
    connect(export_button, &QPushButton::clicked, this,
            [this] { guarded(this, TREND_EXPORT_TITLE, [this] { export_csv(); }); });
}

// Replaces the loaded series only after a query; with no selection or no database it returns early
// and the previous chart and export data stay.
void HistoricalTrendDialog::load() {
    std::vector<std::string> tags;
    for (const QListWidgetItem* item : tags_->selectedItems()) tags.push_back(item->text().toStdString());
    if (tags.empty()) {
        ui_prompts().information(this, QStringLiteral("Tendencias"), QStringLiteral("Selecciona uno o más TAGs."));
        return;
    }
    if (!database_) return;
    // The window ends now and reaches back by the chosen seconds, 3600 for the last hour.
    const double end = epoch_seconds(clock().now());
    const double start = end - range_->currentData().toInt();
    auto found = database_->query_samples(tags, start, end, SAMPLES_PER_TAG);
    TrendSeries series;
    for (const std::string& tag : tags) {
        // A name is taken once, because a repeat would find its samples already moved out of the
        // result.
        if (std::any_of(series.begin(), series.end(), [&](const auto& entry) { return entry.first == tag; }))
            continue;
        const auto it = found.find(tag);
        // A TAG without samples stays as an empty series and so keeps its place in the colour and
        // legend order.
        series.emplace_back(tag, it == found.end() ? std::vector<Json>{} : std::move(it->second));
    }
    // Being set, even with empty series, is what tells export_csv() that a load took place. The
    // chart takes its own copy, leaving this one for the export.
    loaded_ = std::move(series);
    chart_->set_series(*loaded_);
}

// Writes one line per sample, TAG after TAG. Samples that the chart leaves out for lack of a
// finite value are exported too, since the text fields are used. A returned string is an error
// message.
std::optional<QString> HistoricalTrendDialog::export_to(const QString& path) const {
    std::vector<QStringList> lines;
    if (loaded_)
        for (const auto& entry : *loaded_)
            for (const Json& sample : entry.second)
                lines.push_back({QString::fromStdString(entry.first), field_cell_text(sample, "ts_iso"),
                                 field_cell_text(sample, "value_text"), field_cell_text(sample, "quality")});
    return write_viewer_csv(path, {"tag", "timestamp", "value", "quality"}, lines);
}

// Loads first if nothing has been loaded, and stops if that load yields nothing to keep. Otherwise
// it exports the last load, even if the selection or range has changed since.
void HistoricalTrendDialog::export_csv() {
    if (!loaded_) {
        load();
        if (!loaded_) return;
    }
    const QString path = ui_prompts().save_file(this, TREND_EXPORT_TITLE, QStringLiteral("tendencias_orva.csv"),
                                                QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    if (const auto error = export_to(path)) ui_prompts().critical(this, TREND_EXPORT_TITLE, *error);
}

// ---- data records -------------------------------------------------------------------------

DataRecordViewerDialog::DataRecordViewerDialog(HmiProject& project, HistorianReader* database, QWidget* parent)
    : QDialog(parent), database_(database) {
    setWindowTitle(RECORD_TITLE);
    resize(1050, 680);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("TAG:")));
    tag_ = new QComboBox;
    tag_->addItems(historized_tags(project));
    set_test_id(tag_, QStringLiteral("tag"));
    bar->addWidget(tag_, 1);
    bar->addWidget(new QLabel(QStringLiteral("Filas:")));
    rows_spin_ = int_spin(10, 10000, 500);
    set_test_id(rows_spin_, QStringLiteral("rows"));
    bar->addWidget(rows_spin_);
    auto* load_button = new QPushButton(QStringLiteral("Cargar"));
    auto* export_button = new QPushButton(QStringLiteral("Exportar CSV"));
    load_button->setAutoDefault(false);
    export_button->setAutoDefault(false);
    bar->addWidget(load_button);
    bar->addWidget(export_button);
    layout->addLayout(bar);
    table_ = new QTableWidget;
    setup_read_only_table(table_, {"Timestamp", "Valor", "Quality", "TAG"});
    layout->addWidget(table_, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    box->button(QDialogButtonBox::Close)->setAutoDefault(false);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    connect(load_button, &QPushButton::clicked, this, [this] { guarded(this, RECORD_TITLE, [this] { load(); }); });
    connect(export_button, &QPushButton::clicked, this,
            [this] { guarded(this, RECORD_EXPORT_TITLE, [this] { export_csv(); }); });
    // Runs last because load() uses the combo, the spin box and the table created above.
    guarded(this, RECORD_TITLE, [this] { load(); });
}

void DataRecordViewerDialog::load() {
    const QString tag = tag_->currentText();
    // The text is empty when the project historizes no TAG; the earlier rows then stay.
    if (tag.isEmpty() || !database_) return;
    rows_ = database_->recent_samples(tag.toStdString(), rows_spin_->value());  // oldest first
    // Filled in on the kept rows rather than on the cells, so that the export has the TAG as well.
    for (Json& row : rows_)
        if (field_cell_text(row, "tag").isEmpty()) row["tag"] = tag.toStdString();
    // Repainting is held back while up to 10000 rows are replaced, and must be switched on again
    // afterwards.
    table_->setUpdatesEnabled(false);
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(rows_.size()));
    int r = 0;
    // Walks backwards to put the newest sample in the top row.
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
        set_row(table_, r++,
                {field_cell_text(*it, "ts_iso"), field_cell_text(*it, "value_text"), field_cell_text(*it, "quality"),
                 field_cell_text(*it, "tag")});
    table_->setUpdatesEnabled(true);
}

// Follows the stored order, oldest first, which is the reverse of the table.
std::optional<QString> DataRecordViewerDialog::export_to(const QString& path) const {
    std::vector<QStringList> lines;
    lines.reserve(rows_.size());
    for (const Json& row : rows_)
        lines.push_back({field_cell_text(row, "ts_iso"), field_cell_text(row, "value_text"),
                         field_cell_text(row, "quality"), field_cell_text(row, "tag")});
    return write_viewer_csv(path, {"timestamp", "value", "quality", "tag"}, lines);
}

void DataRecordViewerDialog::export_csv() {
    // Unlike the trend export this does not load; without rows it ends before asking for a file
    // name.
    if (rows_.empty()) return;
    const QString path = ui_prompts().save_file(this, RECORD_EXPORT_TITLE, QStringLiteral("registro_orva.csv"),
                                                QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    if (const auto error = export_to(path)) ui_prompts().critical(this, RECORD_EXPORT_TITLE, *error);
}

}  // namespace orva
