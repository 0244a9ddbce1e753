// The shape shared by the engine list editors (function keys, schedules, calculated tags,
// macros): a deep copy of one project list, a read-only whole-row table of it, the buttons
// "Agregar", "Editar", "Eliminar" (a double click edits) and Save/Cancel. The project is
// written only by save(), through write_back(); Cancel leaves it as it was.
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/base/json.h"

class QTableWidget;
class QVBoxLayout;

namespace orva {

class RecordListEditor : public QDialog {
    Q_OBJECT
public:
    const Json& rows() const { return rows_; }
    QTableWidget* table() const { return table_; }
    // The record of the current row; nullptr without one.
    const Json* selected() const;

    void add();
    void edit();
    void remove();
    // save_refusal() shown as a warning (the dialog stays open), else write_back and accept.
    void save();
    void rebuild();

protected:
    struct Shape {
        QStringList headers;
        bool buttons_on_top = false;  // else left-aligned under the table
        bool fit_contents = false;    // columns sized to their contents, else sharing the width
        const char* id_key = nullptr; // carried in every cell's UserRole
    };
    // Starts with a deep copy of `rows` (a list; anything else counts as empty).
    RecordListEditor(const Json& rows, QWidget* parent);
    // Builds the layout; `header`, when given, stands above everything else. Call once
    // from the subclass's constructor.
    void build(const Shape& shape, QWidget* header = nullptr);

    virtual QStringList cells(const Json& row) const = 0;
    // The item editor on `row` (nullptr: a new record); the record when it was accepted.
    virtual std::optional<Json> edit_row(const Json* row) = 0;
    // Runs after every add and edit (a list normaliser, say).
    virtual void after_change() {}
    virtual bool confirm_remove() { return true; }
    // {title, text} of the warning that refuses Save; nullopt to save.
    virtual std::optional<std::pair<QString, QString>> save_refusal() const { return std::nullopt; }
    virtual void write_back() = 0;

    Json rows_;

private:
    int current_row() const;
    QTableWidget* table_ = nullptr;
    Shape shape_;
};

}  // namespace orva
