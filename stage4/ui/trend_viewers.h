// Viewers of the stored historian samples: the trend chart, the historical trend dialog
// (chosen tags over a chosen range, exported as CSV) and the data-record viewer (the newest
// samples of one tag, exported oldest first). "Now" is the process clock.
#pragma once
#include <QColor>
#include <QDialog>
#include <QPolygonF>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"

class QComboBox;
class QListWidget;
class QSpinBox;
class QTableWidget;

namespace orva {

class HistorianReader;
class HmiProject;

// Tag name -> samples in ascending time, in the order the tags were asked for.
using TrendSeries = std::vector<std::pair<std::string, std::vector<Json>>>;

class TrendChartWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int PALETTE_SIZE = 8;
    static constexpr int LEGEND_CHARS = 20;

    // What the last paint drew (tests read it instead of pixels).
    struct PaintRecord {
        struct Series {
            std::string tag;
            int plotted = 0;      // samples with a finite value_real
            QColor color;         // invalid when the series was skipped
            int legend_x = -1;    // -1 when skipped
            QString legend;       // the legend text (cut)
        };
        bool empty = true;  // the "no data" text was drawn
        double t_min = 0.0, t_max = 0.0, v_min = 0.0, v_max = 0.0;
        int plotted = 0;
        std::vector<Series> series;
    };

    explicit TrendChartWidget(QWidget* parent = nullptr);

    void set_series(const TrendSeries& series);
    const TrendSeries& series() const { return series_; }
    const PaintRecord& last_paint() const { return record_; }
    // Samples read while building paths since construction (an unchanged repaint adds none).
    long long samples_walked() const { return samples_walked_; }
    // The palette colour of position i.
    static QColor palette_color(int i);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build_layout();

    TrendSeries series_;
    PaintRecord record_;
    std::vector<QPolygonF> paths_;  // one line per series (empty when skipped)
    QSize built_for_;
    bool dirty_ = true;
    long long samples_walked_ = 0;
};

class HistoricalTrendDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int SAMPLES_PER_TAG = 6000;

    HistoricalTrendDialog(HmiProject& project, HistorianReader* database, QWidget* parent = nullptr);

    // "Cargar": queries the selected tags over the chosen range.
    void load();
    // "Exportar CSV": asks for a path and writes the loaded series.
    void export_csv();
    // Writes the loaded series to `path`; the error text on failure.
    std::optional<QString> export_to(const QString& path) const;

    QListWidget* tag_list() const { return tags_; }
    QComboBox* range_choice() const { return range_; }
    TrendChartWidget* chart() const { return chart_; }
    const std::optional<TrendSeries>& loaded() const { return loaded_; }

private:
    HistorianReader* database_;
    QListWidget* tags_;
    QComboBox* range_;
    TrendChartWidget* chart_;
    std::optional<TrendSeries> loaded_;
};

class DataRecordViewerDialog : public QDialog {
    Q_OBJECT
public:
    DataRecordViewerDialog(HmiProject& project, HistorianReader* database, QWidget* parent = nullptr);

    void load();
    void export_csv();
    std::optional<QString> export_to(const QString& path) const;

    QComboBox* tag_choice() const { return tag_; }
    QSpinBox* rows_spin() const { return rows_spin_; }
    QTableWidget* table() const { return table_; }
    // The rows of the last load, oldest first.
    const std::vector<Json>& rows() const { return rows_; }

private:
    HistorianReader* database_;
    QComboBox* tag_;
    QSpinBox* rows_spin_;
    QTableWidget* table_;
    std::vector<Json> rows_;
};

}  // namespace orva
