// What the data viewers of one item keep between paints: the alarm viewer's row answer and
// the trend's sample points and drawn series. An entry is used only while its sources
// report the same change counters and the window that ends at "now" has neither lost nor
// gained a row, so a paint from it draws exactly what a paint asking the sources draws.
// The alarm viewer also keeps its drawn picture while nothing it shows has changed.
#pragma once
#include <QFont>
#include <QLineF>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "designer/paint_cache.h"

namespace orva {

// A source as an entry saw it: the object and its change counter. An absent source is a
// stamp without object; a destroyed one no longer matches anything.
struct SourceStamp {
    QPointer<QObject> object;
    const void* source = nullptr;
    std::uint64_t revision = 0;

    bool same(const SourceStamp& now) const {
        return source == now.source && revision == now.revision && (!source || (object && object == now.object));
    }
};

// The stamp of a source (absent: the empty stamp); nullopt when it keeps no counter, its
// counter fails, or it is not a QObject. Such a source is asked on every paint.
template <typename Source>
std::optional<SourceStamp> source_stamp(Source* source) {
    SourceStamp stamp;
    if (!source) return stamp;
    std::optional<std::uint64_t> revision;
    try {
        revision = source->revision();
    } catch (...) {
        return std::nullopt;
    }
    auto* object = dynamic_cast<QObject*>(source);
    if (!revision || !object) return std::nullopt;
    stamp.object = object;
    stamp.source = source;
    stamp.revision = *revision;
    return stamp;
}

struct AlarmRowsCache {
    bool valid = false;
    Json config;
    SourceStamp alarms, history;
    bool history_asked = false;
    double history_start = 0.0;  // the start bound the history answer was asked with
    double oldest_event = 0.0;   // its oldest ts_epoch (NaN: not known)
    std::size_t pending = 0;     // rows of _alarm_runtime_rows not acknowledged
    std::uint64_t generation = 0;  // moves whenever _alarm_runtime_rows is set to other rows
    bool sample_rows = false;      // _alarm_runtime_rows holds the edit mode's sample rows
};

// Everything the drawn alarm viewer depends on besides its placement on the painter.
struct AlarmPictureKey {
    std::uint64_t rows = 0;  // AlarmRowsCache::generation
    Json config;
    QRectF rect, area;  // the object rectangle and the item's clip
    bool runtime = false;
    std::string selected;  // the selected alarm id (runtime)
    std::vector<QFont> fonts;  // title, header, cells, buttons, summary
};

struct AlarmPicture {
    AlarmPictureKey key;
    KeptPicture picture;
};

struct TrendSeries {
    std::size_t index = 0;  // position in the tag list, which picks the colour
    std::vector<QPointF> points;
    std::vector<QLineF> segments;  // for `TrendCache::rect`
};

struct TrendCache {
    bool valid = false;
    SourceStamp reader;
    std::vector<std::string> names;
    double minutes = 0.0;
    double start = 0.0, end = 0.0;  // the bounds the answer was asked with
    double oldest = 0.0;            // its oldest ts_epoch (NaN: not known)
    // The first stored ts_epoch after `end` (inf: none; NaN: not known), once asked.
    std::optional<double> next_after;
    std::vector<TrendSeries> series;
    // The drawn layer of `series` in `rect`.
    bool drawn = false;
    QRectF rect;
    QRectF bounds;
    std::string key;
};

struct ViewerCache {
    AlarmRowsCache alarms;
    AlarmPicture alarm_picture;
    TrendCache trend;
};

}  // namespace orva
