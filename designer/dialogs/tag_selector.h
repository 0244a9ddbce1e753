// Choosing the tags a feature covers. A selection is a list of tag names; the empty list
// means every tag of the project, also tags created later. `TagSelectorWidget` is the form
// row (summary and "Seleccionar TAGs…"); `TagSelectionDialog` the checklist it opens.
// Neither reads the tag table: the caller hands in the names.
#pragma once
#include <QDialog>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace orva {

// The entries that are not blank after trimming, kept as given.
QStringList drop_blank_names(const QStringList& names);

class TagSelectionDialog : public QDialog {
    Q_OBJECT
public:
    explicit TagSelectionDialog(const QStringList& tag_names, const QStringList& selection = {},
                                QWidget* parent = nullptr);

    // Empty while "Registrar todos los TAGs" is checked, else the checked names in list
    // order (hidden rows included). No row checked also gives the empty list: all tags.
    QStringList value() const;

    void select_all();
    void select_none();
    void invert();
    QString counter_text() const;
    // Times the counter was refreshed (a bulk change refreshes it once).
    int counter_refreshes() const { return counter_refreshes_; }

private:
    void set_all_mode(bool on);
    void apply_filter(const QString& text);
    template <typename F>
    void bulk(F&& mark);
    void refresh_counter();

    QCheckBox* all_box_;
    QLineEdit* search_;
    QListWidget* list_;
    QLabel* counter_;
    int counter_refreshes_ = 0;
};

class TagSelectorWidget : public QWidget {
    Q_OBJECT
public:
    explicit TagSelectorWidget(const QStringList& tag_names, const QStringList& selection = {},
                               QWidget* parent = nullptr);

    QStringList value() const { return selection_; }
    // Replaces the selection (blank entries dropped); emits nothing.
    void set_value(const QStringList& selection);
    // Opens the checklist modally; OK takes its value and emits changed.
    void choose();
    QString summary() const;

Q_SIGNALS:
    void changed();

private:
    void refresh_summary();
    QStringList tag_names_;
    QStringList selection_;
    QLineEdit* summary_;
};

}  // namespace orva
