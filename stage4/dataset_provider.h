// The rows of the on-demand data sources (current tags, tag samples, stored historian
// samples, stored alarm history, the audit trail's export rows) for the export files, and
// the same rows as transport rows for the data connectors.
#pragma once
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva {

class AuditTrailEngine;
class HistorianReader;
class TagStore;
struct ProjectData;

class DatasetProvider {
public:
    static constexpr std::int64_t DEFAULT_MAX_ROWS = 10000;

    // All references are owned elsewhere; `storage` may be null (no stored sources) and so
    // may `audit_engine` (no audit rows; it is forgotten when it is destroyed).
    DatasetProvider(const ProjectData& project, TagStore& tags, HistorianReader* storage,
                    AuditTrailEngine* audit_engine = nullptr);

    void set_storage(HistorianReader* storage) { storage_ = storage; }
    // The audit trail whose export rows AUDIT_TRAIL_LOCAL gives (null: none).
    void set_audit_engine(AuditTrailEngine* audit);

    // The rows of one source, columns in their fixed order. The source is upper-cased, ""
    // means "CURRENT_TAGS"; empty `tags` means all; `max_rows` 0 means 10000, else at least
    // 1. Other sources give no rows. Database errors reach the caller.
    std::vector<Json> rows(const std::string& source, const std::vector<std::string>& tags = {},
                           double lookback_minutes = 60.0, std::int64_t max_rows = DEFAULT_MAX_ROWS);
    // The same rows as transport rows {row_uid, timestamp, item_key, value, value_real,
    // quality, payload}, in the same order.
    std::vector<Json> transport_rows(const std::string& source,
                                     const std::vector<std::string>& tags = {},
                                     double lookback_minutes = 60.0,
                                     std::int64_t max_rows = DEFAULT_MAX_ROWS);

    // One row as a transport row; `source` (upper-cased) decides whether a row without
    // EventUUID gets a stable uid (stored historian and alarm rows) or a fresh one.
    static Json transport_row(const Json& row, const std::string& source);

private:
    // Rows of the given names in their order; empty `names` means every tag.
    std::vector<Json> tag_rows(const std::vector<std::string>& names, std::int64_t max_rows,
                               bool own_time);
    std::vector<Json> historian_rows(std::vector<std::string> names, double lookback_minutes,
                                     std::int64_t max_rows);
    std::vector<Json> alarm_rows(std::int64_t max_rows);

    const ProjectData* project_;
    TagStore* tags_;
    HistorianReader* storage_;
    QPointer<AuditTrailEngine> audit_;
};

}  // namespace orva
