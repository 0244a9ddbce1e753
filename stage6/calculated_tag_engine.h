// Calculated tags: read-only tags of the tag table whose value is a formula over other tags,
// re-evaluated on a timer in dependency order (a chain settles within one cycle). A row
// whose name belongs to an ordinary tag is left out and reported each cycle. Runs on the
// thread of the tag table.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "stage6/expression.h"

namespace orva {

class HmiProject;
class TagStore;

class CalculatedTagEngine : public QObject {
    Q_OBJECT
public:
    static constexpr const char* MARKER = "_stage6_calculated";
    static constexpr const char* DEFAULT_DESCRIPTION = "TAG calculado Etapa 6";
    static constexpr const char* CONFLICT_MESSAGE = "Nombre en conflicto con un TAG normal.";

    // Both outlive the engine. Calls configure (which raises on settings that do not normalise).
    CalculatedTagEngine(HmiProject& project, TagStore& tags, QObject* parent = nullptr);

    // Re-reads rows and settings and brings the tag table in line.
    void configure();
    // configure, one cycle at once, then the timer.
    void start();
    // Stops the timer; the tags keep their last values.
    void stop();
    bool running() const { return timer_.isActive(); }
    // One evaluation cycle (a cycle already running on this thread is not re-entered).
    void evaluate_all();
    // The row's references (raises ExpressionError for an invalid expression) and those of
    // them that are neither in the tag table nor the row's own name.
    std::pair<std::vector<std::string>, std::vector<std::string>> validate_row(const Json& row) const;

    // The evaluation order of the current rows, by name.
    std::vector<std::string> evaluation_order() const;
    int interval_ms() const { return timer_.interval(); }

Q_SIGNALS:
    void calculation_error(const QString& name, const QString& message);
    void calculated(const QString& name, const orva::Json& value);

private:
    struct Row {
        std::string name;
        std::string expression;
        std::string data_type;
        bool enabled = true;
        bool blocked = false;
        std::shared_ptr<const ParsedExpression> parsed;  // null when it does not parse
        std::string parse_error;
    };
    using Rows = std::vector<Row>;

    std::shared_ptr<const Rows> build_order(Rows rows) const;
    void evaluate_row(const Row& row);

    QPointer<HmiProject> project_;
    QPointer<TagStore> tags_;
    QTimer timer_;
    std::shared_ptr<const Rows> order_ = std::make_shared<Rows>();
    // Parsed expressions by text (or the parse error), kept for the current rows only.
    std::unordered_map<std::string, std::pair<std::shared_ptr<const ParsedExpression>, std::string>> cache_;
    bool evaluating_ = false;
};

}  // namespace orva
