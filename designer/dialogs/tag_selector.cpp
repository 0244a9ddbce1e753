/*
 * Lets the user pick tag names through a form row that opens a modal checklist. The row holds the
 * stored selection and passes it with the known names to the dialog; on OK the dialog's value
 * replaces it, the summary is rebuilt and the change is announced. Inside the dialog, the box for
 * all tags overrides the check marks without erasing them, and changes to either end in a counter
 * refresh. An empty selection stands for all tags on both sides, so the two classes must keep that
 * meaning together.
 */
#include "designer/dialogs/tag_selector.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

#include "designer/dialogs/form_kit.h"

namespace orva {

namespace {
// Names spelled out in the summary before it is cut with an ellipsis.
constexpr int SUMMARY_NAMES = 4;
}

QStringList drop_blank_names(const QStringList& names) {
    QStringList kept;
    for (const QString& name : names)
        if (!name.trimmed().isEmpty()) kept.append(name);
    return kept;
}

// ---- dialog ---------------------------------------------------------------------------------

TagSelectionDialog::TagSelectionDialog(const QStringList& tag_names, const QStringList& selection,
                                       QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Seleccionar TAGs a registrar"));
    resize(560, 620);
    // Blank entries go before the emptiness test below, so a selection holding only blanks opens
    // in all-tags mode.
    const QStringList chosen = drop_blank_names(selection);

    auto* layout = new QVBoxLayout(this);
    all_box_ = new QCheckBox(QStringLiteral("Registrar todos los TAGs"));
    layout->addWidget(all_box_);
    search_ = new QLineEdit;
    search_->setPlaceholderText(QStringLiteral("Buscar TAG por nombre…"));
    set_test_id(search_, QStringLiteral("search"));
    layout->addWidget(search_);
    list_ = new QListWidget;
    set_test_id(list_, QStringLiteral("list"));
    layout->addWidget(list_, 1);

    QStringList names;
    QSet<QString> seen;
    // The first of several equal names is kept; the comparison is exact, so Pump and pump both get
    // a row.
    for (const QString& name : drop_blank_names(tag_names))
        if (!seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    // The order ignores case, and the stable sort keeps names differing only in case as given: b,
    // A, a becomes A, a, b.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    // A selected name that is not among the given tags gets no row, so value() can't return it.
    const QSet<QString> checked(chosen.begin(), chosen.end());
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(checked.contains(name) ? Qt::Checked : Qt::Unchecked);
    }

    auto* buttons = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("Seleccionar todos"));
    auto* none = new QPushButton(QStringLiteral("Ninguno"));
    auto* invert_button = new QPushButton(QStringLiteral("Invertir"));
    buttons->addWidget(all);
    buttons->addWidget(none);
    buttons->addWidget(invert_button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    counter_ = new QLabel;
    set_test_id(counter_, QStringLiteral("counter"));
    layout->addWidget(counter_);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(box);

    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(all, &QPushButton::clicked, this, [this] { select_all(); });
    connect(none, &QPushButton::clicked, this, [this] { select_none(); });
    connect(invert_button, &QPushButton::clicked, this, [this] { invert(); });
    connect(all_box_, &QCheckBox::toggled, this, [this](bool on) { set_all_mode(on); });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { apply_filter(text); });
    // Connected after the rows are filled, otherwise building the list would refresh the counter
    // for each row.
    connect(list_, &QListWidget::itemChanged, this, [this] { refresh_counter(); });

    all_box_->setChecked(chosen.isEmpty());
    // Called directly because setChecked() emits toggled only on a change: the box starts
    // unchecked, so a non-empty selection emits nothing and the counter would stay blank. With an
    // empty selection the mode is applied twice, and counter_refreshes_ starts at 2 instead of 1.
    set_all_mode(all_box_->isChecked());
}

QStringList TagSelectionDialog::value() const {
    QStringList names;
    if (all_box_->isChecked()) return names;
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->checkState() == Qt::Checked) names.append(list_->item(row)->text());
    return names;
}

// The check marks are left alone, so switching the mode off brings the earlier choice back.
void TagSelectionDialog::set_all_mode(bool on) {
    list_->setEnabled(!on);
    search_->setEnabled(!on);
    refresh_counter();
}

// Only visibility changes; hidden rows keep their marks and still count. The needle is trimmed and
// case is ignored, so " pum " finds Pump01, and a blank search shows every row.
void TagSelectionDialog::apply_filter(const QString& text) {
    const QString needle = text.trimmed().toLower();
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        item->setHidden(!needle.isEmpty() && !item->text().toLower().contains(needle));
    }
}

// Applies one rule to each row, hidden ones included; mark receives the old state and returns the
// new one. All-tags mode is left first, since value() ignores the marks while it is on.
template <typename F>
void TagSelectionDialog::bulk(F&& mark) {
    {
        // Blocked so that unchecking does not run set_all_mode(), which would add a second counter
        // refresh; the two enables below do the rest of its work.
        const QSignalBlocker hold_box(all_box_);
        all_box_->setChecked(false);
    }
    list_->setEnabled(true);
    search_->setEnabled(true);
    {
        // Without the block each row that changes would emit itemChanged and recount the whole
        // list: 500 changed rows would mean 500 full passes.
        const QSignalBlocker hold_list(list_);
        for (int row = 0; row < list_->count(); ++row) {
            QListWidgetItem* item = list_->item(row);
            item->setCheckState(mark(item->checkState() == Qt::Checked) ? Qt::Checked : Qt::Unchecked);
        }
    }
    list_->viewport()->update();
    refresh_counter();
}

void TagSelectionDialog::select_all() { bulk([](bool) { return true; }); }
void TagSelectionDialog::select_none() { bulk([](bool) { return false; }); }
// Started from all-tags mode, this flips the marks kept underneath: 2 marked out of 5 become 3.
void TagSelectionDialog::invert() { bulk([](bool was) { return !was; }); }

QString TagSelectionDialog::counter_text() const { return counter_->text(); }

// Counts over the full list whatever the filter shows, so a search that leaves 2 of 50 rows
// visible still reports a total of 50.
void TagSelectionDialog::refresh_counter() {
    ++counter_refreshes_;
    if (all_box_->isChecked()) {
        counter_->setText(QStringLiteral("Todos los TAGs"));
        return;
    }
    int checked = 0;
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->checkState() == Qt::Checked) ++checked;
    counter_->setText(QStringLiteral("%1 de %2 TAGs seleccionados").arg(checked).arg(list_->count()));
}

// ---- form row -------------------------------------------------------------------------------

TagSelectorWidget::TagSelectorWidget(const QStringList& tag_names, const QStringList& selection,
                                     QWidget* parent)
    : QWidget(parent), tag_names_(tag_names), selection_(drop_blank_names(selection)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    summary_ = new QLineEdit;
    summary_->setReadOnly(true);
    set_test_id(summary_, QStringLiteral("summary"));
    layout->addWidget(summary_, 1);
    auto* button = new QPushButton(QStringLiteral("Seleccionar TAGs…"));
    layout->addWidget(button);
    // The guard keeps an exception out of the click slot; code that calls choose() directly gets
    // the exception itself.
    connect(button, &QPushButton::clicked, this, [this] { guarded(this, QStringLiteral("TAGs"), [this] { choose(); }); });
    refresh_summary();
}

void TagSelectorWidget::set_value(const QStringList& selection) {
    // Names are not compared with tag_names_, so an unknown one stays in the value and the summary
    // until a checklist is accepted.
    selection_ = drop_blank_names(selection);
    refresh_summary();
}

void TagSelectorWidget::choose() {
    TagSelectionDialog dialog(tag_names_, selection_, this);
    // Cancel leaves the selection untouched and emits nothing; OK emits changed even when the
    // value is the same as before.
    if (dialog.exec() != QDialog::Accepted) return;
    selection_ = dialog.value();
    refresh_summary();
    Q_EMIT changed();
}

QString TagSelectorWidget::summary() const { return summary_->text(); }

void TagSelectorWidget::refresh_summary() {
    if (selection_.isEmpty()) {
        summary_->setText(QStringLiteral("Todos los TAGs (%1)").arg(tag_names_.size()));
        return;
    }
    // Five names A to E give "5 TAG(s): A, B, C, D…", while four give no ellipsis. The number is
    // filled in before the names are appended, so a %1 inside a name is not taken for a
    // placeholder.
    QString text = QStringLiteral("%1 TAG(s): ").arg(selection_.size()) +
                   selection_.mid(0, SUMMARY_NAMES).join(QStringLiteral(", "));
    if (selection_.size() > SUMMARY_NAMES) text += QStringLiteral("…");
    summary_->setText(text);
}

}  // namespace orva
