// Field hints: the resource ":/field_help/field_help.json" is {"field_help": [[label, hint], ...]}
// in match order; the labels are folded with `_key` when read.
#include "designer/dialog_polish.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFile>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QCursor>

#include <algorithm>
#include <cmath>

#include "core/base/json.h"
#include "designer/icons.h"

namespace orva {
namespace {

constexpr int kFieldToolTipMs = 12000;
constexpr int kButtonToolTipMs = 10000;
// These names are dynamic properties used as marks: the application carries the installed filter,
// a line edit its help action, a dialog its rebuilt body and its finished sizing. The marks live
// on the Qt objects themselves, so they go when the object goes, and a new dialog at a reused
// address starts unmarked.
const char* const kFilterProperty = "_orva_dialog_polish_filter";
const char* const kHelpActionMark = "_orva_help_action_added";
const char* const kBodyMark = "_orva_responsive_body";
const char* const kResponsiveMark = "_orva_dialog_responsive";

const QString kGenericHint = QStringLiteral(
    "Configura este parámetro. El valor queda asociado a esta función dentro del proyecto ORVA HMI.");

// Handles lower-case letters alone, which is why _key lowers the text before calling it:
// "Configuración" becomes "configuracion" only after that step.
QString fold_letters(QString s) {
    static const std::pair<QChar, QChar> kFolds[] = {
        {QChar(0xE1), 'a'}, {QChar(0xE9), 'e'}, {QChar(0xED), 'i'}, {QChar(0xF3), 'o'},
        {QChar(0xFA), 'u'}, {QChar(0xFC), 'u'}, {QChar(0xF1), 'n'}};
    for (const auto& [from, to] : kFolds) s.replace(from, to);
    return s;
}

// Works in a single pass over the text, so what a reference yields is not decoded again:
// "&amp;lt;" gives "&lt;", not "<". The closing semicolon is required, which leaves a mnemonic
// such as "&Guardar" alone. Both "&#243;" and "&#xF3;" give "ó".
QString decode_references(const QString& text) {
    static const QRegularExpression re(QStringLiteral("&(#[0-9]+|#[xX][0-9A-Fa-f]+|[A-Za-z][A-Za-z0-9]*);"));
    static const QHash<QString, QString> named = {
        {"amp", "&"},       {"lt", "<"},         {"gt", ">"},         {"quot", "\""},
        {"apos", "'"},      {"nbsp", " "},       {"aacute", "á"},     {"eacute", "é"},
        {"iacute", "í"},    {"oacute", "ó"},     {"uacute", "ú"},     {"ntilde", "ñ"},
        {"uuml", "ü"},      {"Aacute", "Á"},     {"Eacute", "É"},     {"Iacute", "Í"},
        {"Oacute", "Ó"},    {"Uacute", "Ú"},     {"Ntilde", "Ñ"},     {"middot", "·"}};
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString ref = m.captured(1);
        QString decoded;
        if (ref.startsWith('#')) {
            bool ok = false;
            const uint code = (ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X')) ? ref.mid(2).toUInt(&ok, 16)
                                                                                    : ref.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF) {
                const char32_t c = code;
                decoded = QString::fromUcs4(&c, 1);
            }
        } else {
            decoded = named.value(ref);
        }
        // A null result means an unknown name or a number outside 1 to 0x10FFFF; the reference
        // then stays as it was written.
        out += decoded.isNull() ? m.captured(0) : decoded;
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

QString escape(const QString& text) {
    QString out = text.toHtmlEscaped();  // & < > "
    out.replace('\'', QStringLiteral("&#39;"));
    return out;
}

// One matching word is enough to select the icon. Words must not be empty, because an empty string
// is contained in any text and would hide the rules after it.
struct IconRule {
    QStringList words;
    QString icon;
};

// Folds the rule words with the same _key that callers apply to the texts, so "contraseña" is
// stored as "contrasena" and still matches. A table built without this step would miss its
// accented words.
std::vector<IconRule> folded_rules(std::initializer_list<IconRule> rules) {
    std::vector<IconRule> out;
    for (IconRule r : rules) {
        for (QString& w : r.words) w = _key(w);
        out.push_back(std::move(r));
    }
    return out;
}

// The order of the rules is their priority, and a word matches anywhere inside the text, not just
// as a whole word. An empty result means that no rule applies, and the caller chooses the
// fallback.
QString first_rule(const std::vector<IconRule>& rules, const QString& folded) {
    for (const IconRule& r : rules)
        for (const QString& w : r.words)
            if (folded.contains(w)) return r.icon;
    return {};
}

// Only the first of each pair is folded, since it is compared with _key results; the second is
// text for the user and keeps its accents and capitals.
std::vector<std::pair<QString, QString>> folded_pairs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& [k, v] : pairs) out.emplace_back(_key(QString::fromUtf8(k)), QString::fromUtf8(v));
    return out;
}

// Failure here is quiet: a resource that cannot be opened gives an empty table, and help_for then
// falls back to the keyword table and the generic hint. A single malformed row discards the rows
// read before it too, so the table is either complete or empty.
std::vector<std::pair<QString, QString>> load_field_help() {
    std::vector<std::pair<QString, QString>> out;
    QFile file(QStringLiteral(":/field_help/field_help.json"));
    if (!file.open(QIODevice::ReadOnly)) return out;
    const QByteArray bytes = file.readAll();
    try {
        const Json doc = parse_json(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        for (const Json& row : doc.at("field_help"))
            out.emplace_back(_key(QString::fromStdString(row.at(0).get<std::string>())),
                             QString::fromStdString(row.at(1).get<std::string>()));
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

// Exact-match lookup over field_help_table, built on first use. When two labels fold to the same
// key the earlier row wins; the contains test is needed because insert would replace it with the
// later one.
const QHash<QString, QString>& field_help_index() {
    static const QHash<QString, QString> index = [] {
        QHash<QString, QString> h;
        for (const auto& [k, v] : field_help_table())
            if (!h.contains(k)) h.insert(k, v);
        return h;
    }();
    return index;
}

// One icon per name for the process, so that a repeated polish sees the same cacheKey().
QIcon polish_icon(const QString& name) {
    static QHash<QString, QIcon> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.insert(name, icon(name.toStdString()));
    return *it;
}

// Setting an icon or icon size asks Qt for a new layout even when nothing looks different, so only
// real changes are written. Comparing cacheKey works because polish_icon hands out the same cached
// icon for a name.
void set_icon_if_changed(QAbstractButton* button, const QIcon& ic) {
    if (button->icon().cacheKey() != ic.cacheKey()) button->setIcon(ic);
    if (button->iconSize() != QSize(16, 16)) button->setIconSize(QSize(16, 16));
}

// Holds the replacement for the screen lookup, empty by default. A function-local static lets the
// setter and available_geometry share it without depending on initialization order.
std::function<std::optional<QRect>(const QWidget*)>& geometry_seam() {
    static std::function<std::optional<QRect>(const QWidget*)> seam;
    return seam;
}

bool is_input(QWidget* w) {
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QSpinBox*>(w) ||
           qobject_cast<QDoubleSpinBox*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
           qobject_cast<QTextEdit*>(w);
}

// Lists, trees and tables take the hint of their form row, but decorate_unlabeled_inputs tests
// is_input instead and so passes them by.
bool is_field(QWidget* w) {
    return is_input(w) || qobject_cast<QListWidget*>(w) || qobject_cast<QTreeWidget*>(w) ||
           qobject_cast<QTableWidget*>(w);
}

// Replaces whatever tooltip and help text the widget had; callers that want to keep an existing
// tooltip must test for it first. A line edit also gets a trailing info action that shows the same
// hint on a click.
void decorate_field(QWidget* widget, const QString& help) {
    if (widget->toolTip() != help) widget->setToolTip(help);
    if (widget->whatsThis() != help) widget->setWhatsThis(help);
    widget->setToolTipDuration(kFieldToolTipMs);
    auto* edit = qobject_cast<QLineEdit*>(widget);
    // The mark keeps a repeated polish from adding a second action. The hint itself has already
    // been refreshed above, marked or not.
    if (!edit || edit->property(kHelpActionMark).toBool()) return;
    QAction* action = edit->addAction(polish_icon(QStringLiteral("info")), QLineEdit::TrailingPosition);
    action->setToolTip(QStringLiteral("Ayuda de este campo"));
    QPointer<QLineEdit> guard(edit);
    QObject::connect(action, &QAction::triggered, edit, [guard] {
        // The tooltip is read at the moment of the click rather than captured, so a hint changed
        // since then is the one shown. It opens 4 pixels below the edit.
        if (!guard || guard->toolTip().isEmpty()) return;
        QToolTip::showText(guard->mapToGlobal(QPoint(0, guard->height() + 4)), guard->toolTip(), guard);
    });
    edit->setProperty(kHelpActionMark, true);
}

// Takes the widget itself and its descendants at any depth, so an input inside a container widget
// still receives the hint of the row that holds the container.
void collect_widgets(QWidget* w, QList<QWidget*>& out) {
    out.append(w);
    out.append(w->findChildren<QWidget*>());
}

// Widgets placed in a layout are QObject children of the parent widget, not of the layout, so the
// items have to be walked instead of calling findChildren. Nested layouts recurse; spacers hold
// neither a widget nor a layout and add nothing.
void collect_layout(QLayout* layout, QList<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (!item) continue;
        if (QWidget* w = item->widget()) collect_widgets(w, out);
        else if (QLayout* l = item->layout()) collect_layout(l, out);
    }
}

// Gives both sides of a form row the hint found from the label text. Rows without a label item,
// such as those spanning both columns, are skipped here and their inputs are left to
// decorate_unlabeled_inputs. A label widget that is not a QLabel counts as empty text, for which
// help_for uses its fallback heading.
void decorate_forms(QDialog* dialog) {
    for (QFormLayout* form : dialog->findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* label_item = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem* field_item = form->itemAt(row, QFormLayout::FieldRole);
            if (!label_item || !field_item) continue;
            QWidget* label_widget = label_item->widget();
            const auto* label = qobject_cast<QLabel*>(label_widget);
            const QString help = help_for(label ? label->text() : QString());
            if (label_widget) {
                if (label_widget->toolTip() != help) label_widget->setToolTip(help);
                if (label_widget->whatsThis() != help) label_widget->setWhatsThis(help);
            }
            QList<QWidget*> widgets;
            if (QWidget* w = field_item->widget()) collect_widgets(w, widgets);
            else if (QLayout* l = field_item->layout()) collect_layout(l, widgets);
            for (QWidget* w : widgets) {
                if (is_field(w)) {
                    decorate_field(w, help);
                } else if (qobject_cast<QPushButton*>(w) || qobject_cast<QToolButton*>(w)) {
                    // Unlike a field, a button in the row keeps a tooltip it already has. One
                    // without gets the row's hint, and because decorate_buttons runs later and
                    // fills only empty tooltips, that hint stays in place of the button
                    // description.
                    if (w->toolTip().isEmpty()) {
                        w->setToolTip(help);
                        w->setToolTipDuration(kFieldToolTipMs);
                    }
                }
            }
        }
    }
}

void decorate_unlabeled_inputs(QDialog* dialog) {
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        // An existing tooltip counts as help already given. That covers the inputs decorate_forms
        // has just handled, so this pass must come after it.
        if (!is_input(w) || !w->toolTip().isEmpty()) continue;
        // Qt's own parts (spin-box line edits and the like) are not fields of the dialog.
        if (w->objectName().startsWith(QLatin1String("qt_"))) continue;
        // The object name is the lookup text when there is one. Only an unnamed check box falls
        // back to its caption; other unnamed inputs have nothing to look up and get no hint.
        QString name = _plain(w->objectName());
        if (w->objectName().isEmpty())
            if (auto* check = qobject_cast<QCheckBox*>(w)) name = _plain(check->text());
        if (name.isEmpty()) continue;
        decorate_field(w, help_for(name));
    }
}

void decorate_buttons(QDialog* dialog) {
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
        if (!qobject_cast<QPushButton*>(b) && !qobject_cast<QToolButton*>(b)) continue;
        // Two forms of one caption: plain keeps capitals and accents for the tooltip heading,
        // folded is for the table lookups. For "&Diagnóstico" they are "Diagnóstico" and
        // "diagnostico".
        const QString plain = _plain(b->text());
        const QString folded = _key(b->text());
        // A text that opens with its own sign ("＋ Agregar acción", "⚡ …") already shows it.
        const bool own_sign = !plain.isEmpty() && plain.at(0).category() >= QChar::Symbol_Math &&
                              plain.at(0).category() <= QChar::Symbol_Other;
        // The range test relies on the four symbol categories being consecutive in
        // QChar::Category: math, currency, modifier and other. "＋" falls in the first and "⚡" in
        // the last.
        const QString name = own_sign ? QString() : button_icon_for(folded);
        // An icon the dialog set itself is kept. Buttons in a QDialogButtonBox are treated
        // differently, as decorate_button_boxes replaces theirs.
        if (!name.isEmpty() && b->icon().isNull()) set_icon_if_changed(b, polish_icon(name));
        if (b->toolTip().isEmpty()) {
            const QString description = button_help_for(folded);
            if (!description.isEmpty()) {
                b->setToolTip(QStringLiteral("<b>") + escape(plain) + QStringLiteral("</b><br>") + escape(description));
                b->setToolTipDuration(kButtonToolTipMs);
            }
        }
    }
}

// The caption decides first, and the role serves captions the rules do not know: "Apply" matches
// no word but gets "check" through ApplyRole. Roles outside the switch, such as HelpRole, leave
// the button as it is. Runs after decorate_buttons and overrides icons already present, including
// those a style puts on standard buttons.
void decorate_button_boxes(QDialog* dialog) {
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
        for (QAbstractButton* b : box->buttons()) {
            QString name = button_icon_for(_key(b->text()));
            if (name.isEmpty()) {
                switch (box->buttonRole(b)) {
                case QDialogButtonBox::AcceptRole:
                case QDialogButtonBox::YesRole:
                case QDialogButtonBox::ApplyRole: name = QStringLiteral("check"); break;
                case QDialogButtonBox::RejectRole:
                case QDialogButtonBox::NoRole: name = QStringLiteral("cancel"); break;
                case QDialogButtonBox::DestructiveRole: name = QStringLiteral("delete"); break;
                default: break;
                }
            }
            if (!name.isEmpty()) set_icon_if_changed(b, polish_icon(name));
        }
    }
}

// Every tab ends up with an icon and a hint, since tab_icon_for and help_for both have a fallback.
// Earlier tab icons and tooltips are replaced, and the comparisons keep a repeated polish from
// touching tabs that are already right.
void decorate_tabs(QDialog* dialog) {
    for (QTabWidget* tabs : dialog->findChildren<QTabWidget*>()) {
        for (int i = 0; i < tabs->count(); ++i) {
            const QString text = tabs->tabText(i);
            const QIcon ic = polish_icon(tab_icon_for(_key(text)));
            if (tabs->tabIcon(i).cacheKey() != ic.cacheKey()) tabs->setTabIcon(i, ic);
            const QString help = help_for(text);
            if (tabs->tabToolTip(i) != help) tabs->setTabToolTip(i, help);
        }
    }
}

// A test override decides alone, even when it returns nothing. Otherwise the dialog's own screen
// is preferred, then the one under the cursor, then the primary. An empty result makes
// make_dialog_responsive leave the size and position alone.
std::optional<QRect> available_geometry(QDialog* dialog) {
    if (geometry_seam()) return geometry_seam()(dialog);
    QScreen* screen = dialog->screen();
    if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return screen->availableGeometry();
}

// Rebuilds [form, label, button box] as [scroll area(form, label), button box], so the buttons
// stay visible however tall the content is. It applies only to a QVBoxLayout with a
// QDialogButtonBox directly in it; other dialogs are left untouched and unmarked. The mark
// prevents a second rebuild, which would wrap the scroll area in another one.
void pin_buttons_and_scroll_body(QDialog* dialog) {
    if (dialog->property(kBodyMark).toBool()) return;
    auto* top = qobject_cast<QVBoxLayout*>(dialog->layout());
    if (!top) return;
    bool has_box = false;
    for (int i = 0; i < top->count(); ++i)
        if (top->itemAt(i)->widget() && qobject_cast<QDialogButtonBox*>(top->itemAt(i)->widget())) has_box = true;
    if (!has_box) return;

    auto* body = new QWidget(dialog);
    body->setObjectName(QStringLiteral("orvaResponsiveDialogBody"));
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_layout->setSpacing(top->spacing());

    struct Taken {
        QLayoutItem* item;
        int stretch;
    };
    std::vector<Taken> boxes;
    std::vector<Taken> rest;
    // The stretch has to be read before takeAt, which removes it from the layout together with the
    // item. From then on the taken item belongs to this function, which must either delete it or
    // hand it to another layout.
    while (top->count() > 0) {
        const int stretch = top->stretch(0);
        QLayoutItem* item = top->takeAt(0);
        if (item->widget() && qobject_cast<QDialogButtonBox*>(item->widget())) boxes.push_back({item, stretch});
        else rest.push_back({item, stretch});
    }
    // Ownership differs by kind. addWidget makes an item of its own, so the old one is deleted,
    // which does not delete the widget. A nested layout is its own item and must not be deleted,
    // and a spacer is passed on as it is.
    for (const Taken& t : rest) {
        if (QWidget* w = t.item->widget()) {
            body_layout->addWidget(w, t.stretch, t.item->alignment());
            delete t.item;
        } else if (QLayout* l = t.item->layout()) {
            // addLayout accepts only a layout without a parent, so any remaining link to the old
            // one is cut first.
            l->setParent(nullptr);
            body_layout->addLayout(l, t.stretch);
        } else {
            body_layout->addItem(t.item);
        }
    }
    auto* scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("orvaResponsiveDialogScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setMinimumSize(0, 0);
    // The body is handed over once its layout is filled, and the scroll area then owns it. With
    // widgetResizable on, the body follows the viewport and scrolls only below its minimum size.
    scroll->setWidget(body);
    top->addWidget(scroll, 1);
    // Button boxes go back below the scroll area in their former order among themselves, even if
    // one stood above other content. The stretch of 1 on the scroll area gives it the spare
    // height.
    for (const Taken& t : boxes) {
        top->addWidget(t.item->widget(), t.stretch, t.item->alignment());
        delete t.item;
    }
    dialog->setProperty(kBodyMark, true);
}

// Fits the dialog to its screen in up to three calculations: one to learn whether the content is
// too tall, one with fresh hints after the body was made scrollable, and one for the position
// after resizing. Each way out sets kResponsiveMark, because the changes made here raise layout
// requests that eventFilter would otherwise turn into further polishes.
void make_dialog_responsive(QDialog* dialog) {
    const std::optional<QRect> area = available_geometry(dialog);
    if (!area || area->width() <= 0 || area->height() <= 0) {
        // Marked all the same: layout requests must not keep scheduling polishes.
        dialog->setProperty(kResponsiveMark, true);
        return;
    }
    DialogClampInput in{*area, dialog->size(), dialog->frameGeometry().size(), dialog->sizeHint(),
                        dialog->minimumSizeHint(), dialog->minimumSize()};
    std::optional<DialogClamp> clamp = clamp_dialog_geometry(in);
    if (!clamp) {
        dialog->setProperty(kResponsiveMark, true);
        return;
    }
    if (clamp->scroll) {
        pin_buttons_and_scroll_body(dialog);
        // The hints measured before the rebuild describe the unscrolled content, so they are read
        // again. The new result replaces the first one, and its scroll flag is not consulted
        // again.
        in.minimum_hint = dialog->minimumSizeHint();
        in.hint = dialog->sizeHint();
        if (auto again = clamp_dialog_geometry(in)) clamp = again;
    }
    // The limits are set before the size because resize is held within them; an old maximum could
    // otherwise cut the new size short.
    if (dialog->minimumSize() != clamp->minimum) dialog->setMinimumSize(clamp->minimum);
    if (dialog->maximumSize() != clamp->maximum) dialog->setMaximumSize(clamp->maximum);
    if (dialog->size() != clamp->size) dialog->resize(clamp->size);
    // Placed from the size the dialog really took.
    in.size = dialog->size();
    in.frame_size = dialog->frameGeometry().size();
    if (auto placed = clamp_dialog_geometry(in)) {
        if (dialog->pos() != placed->position) dialog->move(placed->position);
    }
    dialog->setProperty(kResponsiveMark, true);
}

}  // namespace

// The order matters. Tags go first, so that an escaped "&lt;b&gt;" survives as visible text, and
// each leaves a space, so "Uno<br>Dos" reads "Uno Dos". References are decoded next, while their
// "&" is still there, and only then are ampersands removed as mnemonic marks. A decoded one goes
// too: "A &amp; B" becomes "A B".
QString _plain(const QString& text) {
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    QString s = text;
    s.replace(tags, QStringLiteral(" "));
    s = decode_references(s);
    s.remove('&');
    return s.simplified();
}

// The common form for lookups, used on table entries and on widget texts alike. "<b>Contraseña</b>
// :" is stripped to "Contraseña :", lowered, loses the colon and then the space, and ends as
// "contrasena".
QString _key(const QString& text) {
    QString s = _plain(text).toLower();
    // "Nombre :" folds like "Nombre:".
    while (!s.isEmpty() && (s.endsWith(':') || s.endsWith(' '))) s.chop(1);
    return fold_letters(s);
}

// Tries the exact label, then the first keyword contained in it, then the generic hint, so the
// result is never empty. Without an exact entry, "Puerto del servidor:" gets the "puerto" hint
// under the heading "Puerto del servidor:". Heading and hint are both escaped because the result
// is shown as rich text.
QString help_for(const QString& label) {
    const QString plain = _plain(label);
    const QString key = _key(label);
    QString hint = field_help_index().value(key);
    if (hint.isNull()) {
        for (const auto& [needle, h] : keyword_help_table())
            if (key.contains(needle)) {
                hint = h;
                break;
            }
    }
    if (hint.isNull()) hint = kGenericHint;
    return QStringLiteral("<b>") + escape(plain.isEmpty() ? QStringLiteral("Ayuda del campo") : plain) +
           QStringLiteral("</b><br>") + escape(hint);
}

// Read once, on first use, and then kept for the life of the process. An empty table after a
// failed read is kept as well; the resource is not tried again.
const std::vector<std::pair<QString, QString>>& field_help_table() {
    static const std::vector<std::pair<QString, QString>> table = load_field_help();
    return table;
}

// help_for takes the first entry whose key is contained in the label, so the order is the
// priority. "Contraseña de usuario" gets the password hint because that row precedes "usuario",
// and "Ruta del archivo" gets the one for "ruta".
const std::vector<std::pair<QString, QString>>& keyword_help_table() {
    static const auto table = folded_pairs({
        {"password", "Credencial secreta usada para autenticar la conexión. Evita compartirla o dejarla expuesta."},
        {"contraseña", "Credencial secreta usada para autenticar la conexión. En producción utiliza una cuenta específica."},
        {"usuario", "Cuenta utilizada para autenticar esta conexión o servicio."},
        {"host", "Dirección IP o nombre DNS del equipo remoto."},
        {"puerto", "Número de puerto de red o comunicación asociado al servicio."},
        {"timeout", "Tiempo máximo de espera antes de considerar fallida la operación."},
        {"intervalo", "Frecuencia con que se ejecuta esta operación."},
        {"tag", "TAG de ORVA relacionado con este campo."},
        {"ruta", "Ubicación de archivo o carpeta utilizada por esta función."},
        {"archivo", "Archivo utilizado o generado por esta función."},
        {"ssl", "Configuración de cifrado y validación TLS/SSL."},
    });
    return table;
}

// Searched from the top by button_help_for, so an earlier row wins when a caption contains several
// keys: "Guardar y cerrar" is described as saving, not as closing.
const std::vector<std::pair<QString, QString>>& button_help_table() {
    static const auto table = folded_pairs({
        {"agregar", "Crea un nuevo elemento."},
        {"nuevo", "Crea un nuevo elemento."},
        {"perfil", "Crea un nuevo perfil de configuración."},
        {"conector", "Crea un nuevo conector de datos."},
        {"editar", "Modifica el elemento seleccionado."},
        {"eliminar", "Elimina el elemento seleccionado."},
        {"guardar", "Guarda los cambios de esta ventana."},
        {"save", "Guarda los cambios de esta ventana."},
        {"ok", "Aplica los cambios y cierra esta ventana."},
        {"aceptar", "Aplica los cambios y cierra esta ventana."},
        {"cancelar", "Descarta los cambios realizados en esta ventana."},
        {"cancel", "Descarta los cambios realizados en esta ventana."},
        {"cerrar", "Cierra esta ventana."},
        {"close", "Cierra esta ventana."},
        {"examinar", "Abre un selector para elegir archivo o carpeta."},
        {"seleccionar", "Permite seleccionar el elemento o recurso que se utilizará."},
        {"probar", "Ejecuta una prueba sin modificar la configuración guardada."},
        {"test", "Ejecuta una prueba de esta función."},
        {"actualizar", "Vuelve a consultar y refresca la información mostrada."},
        {"leer kepware", "Consulta nuevamente la Configuration API de Kepware."},
        {"importar", "Importa los elementos seleccionados al proyecto ORVA."},
        {"exportar", "Genera inmediatamente la salida configurada."},
        {"enviar", "Envía inmediatamente los datos usando el conector seleccionado."},
        {"ack", "Reconoce la alarma seleccionada."},
        {"diagnostico", "Abre información de diagnóstico y estado."},
    });
    return table;
}

// Expects a title already folded by _key. Subject words are tried before verbs, so "Editar alarma"
// gets "alarms", while "Editar texto" matches no rule and falls through to "edit". Titles that
// match nothing get "settings", so the result is never empty.
QString dialog_icon_for(const QString& folded_title) {
    static const auto rules = folded_rules({
        {{"kepware", "driver", "dispositivo", "comunicacion", "communication"}, "devices"},
        {{"tag browser", "tag industrial", "nuevo tag", "tags"}, "tags"},
        {{"alarma", "alarm"}, "alarms"},
        {{"historian", "historico", "tendencia", "registro de datos"}, "historian"},
        {{"usuarios", "roles", "seguridad"}, "security"},
        {{"inicio de sesion", "login"}, "login"},
        {{"contraseña", "password"}, "password"},
        {{"faceplate"}, "faceplate"},
        {{"expresion", "tag calculado"}, "expression"},
        {{"macro", "script"}, "macro"},
        {{"piping", "conexion inteligente"}, "smart_pipe"},
        {{"popup"}, "popup"},
        {{"espacio de trabajo"}, "workspace"},
        {{"dinamico"}, "dynamic_general"},
        {{"receta", "recipe"}, "recipe"},
        {{"audit", "auditoria"}, "security"},
        {{"csv", "excel", "exportacion"}, "export"},
        {{"mysql", "web", "conector"}, "database"},
        {{"runtime", "simulacion"}, "simulate"},
        {{"pantalla", "fondo"}, "screen"},
        {{"cuadricula", "grid"}, "grid"},
        {{"galeria", "apariencia"}, "gallery"},
        {{"evento", "accion"}, "action"},
        {{"diagnostico"}, "test"},
        {{"compilador"}, "compile"},
    });
    const QString hit = first_rule(rules, folded_title);
    if (!hit.isEmpty()) return hit;
    if (folded_title.contains(QLatin1String("editar"))) return QStringLiteral("edit");
    if (folded_title.contains(QLatin1String("agregar")) || folded_title.contains(QLatin1String("nuevo")))
        return QStringLiteral("add");
    return QStringLiteral("settings");
}

// Removing and editing stand ahead of the nouns in the adding rule, so "Eliminar perfil" gets
// "delete" although it contains "perfil". An empty result is meaningful here: decorate_buttons
// then sets no icon, and decorate_button_boxes goes on to the role.
QString button_icon_for(const QString& folded_text) {
    static const auto rules = folded_rules({
        {{"eliminar", "delete", "quitar"}, "delete"},
        {{"editar"}, "edit"},
        {{"agregar", "nuevo", "perfil", "conector"}, "add"},
        {{"examinar", "browse", "seleccionar"}, "browse"},
        {{"probar", "test"}, "test"},
        {{"actualizar", "refresh", "leer kepware"}, "refresh"},
        {{"importar"}, "open"},
        {{"exportar"}, "export"},
        {{"enviar"}, "network"},
        {{"guardar", "save"}, "save_dialog"},
        {{"cancelar", "cancel"}, "cancel"},
        {{"cerrar", "close"}, "close"},
        {{"ok", "aceptar"}, "check"},
        {{"ack"}, "check"},
        {{"diagnostico"}, "test"},
    });
    return first_rule(rules, folded_text);
}

// The first table compares whole captions: "Tamaño" arrives as "tamano" and gets "dynamic_size",
// while "Tamaño de registro" passes on to the rules and gets "historian" through "registro". Its
// texts are not run through _key, so they must be written already folded. Some rule words are
// stems, as "histor" serves both "historico" and "historian".
QString tab_icon_for(const QString& folded_text) {
    static const std::pair<const char*, const char*> whole[] = {
        {"mover", "dynamic_move"},           {"tamano", "dynamic_size"},
        {"relleno", "dynamic_fill"},         {"perfilar", "dynamic_outline"},
        {"visibilidad", "dynamic_visibility"}, {"parpadear", "dynamic_blink"}};
    for (const auto& [text, name] : whole)
        if (folded_text == QLatin1String(text)) return QString::fromLatin1(name);
    static const auto rules = folded_rules({
        {{"driver", "dispositivo"}, "devices"},
        {{"tag", "proyecto kepware"}, "tags"},
        {{"alarma"}, "alarms"},
        {{"histor", "registro"}, "historian"},
        {{"definicion"}, "settings"},
        {{"audit"}, "security"},
        {{"mysql", "web"}, "database"},
        {{"csv", "export"}, "export"},
        {{"seguridad", "politica"}, "security"},
        {{"usuario"}, "user"},
        {{"rol"}, "roles"},
        {{"receta"}, "recipe"},
        {{"accion"}, "action"},
        {{"apariencia"}, "gallery"},
        {{"datos"}, "database"},
    });
    const QString hit = first_rule(rules, folded_text);
    return hit.isEmpty() ? QStringLiteral("info") : hit;
}

// An empty result tells decorate_buttons to leave the button without a tooltip; there is no
// generic text as there is for fields.
QString button_help_for(const QString& folded_text) {
    for (const auto& [needle, description] : button_help_table())
        if (folded_text.contains(needle)) return description;
    return {};
}

// Makes the body scrollable without the height test of make_dialog_responsive. A later polish
// finds the mark and does not rebuild it. A null dialog is ignored.
void scroll_dialog_body(QDialog* dialog) {
    if (dialog) pin_buttons_and_scroll_body(dialog);
}

// Pure arithmetic, with no access to widgets or screens. For an area of 1920 x 1040 at (0, 0) the
// margin is 26 and the maximum 1852 x 944. A dialog and frame of 600 x 1000 without a minimum gets
// the minimum 240 x 180, the size 600 x 944, scroll set, and the position (660, 26).
std::optional<DialogClamp> clamp_dialog_geometry(const DialogClampInput& in) {
    const int W = in.area.width();
    const int H = in.area.height();
    if (W <= 0 || H <= 0) return std::nullopt;
    DialogClamp out;
    out.margin = std::clamp(static_cast<int>(std::floor(0.025 * std::min(W, H))), 12, 28);
    // The lower bounds of 320 and 260 hold even on a smaller area, where the maximum can then
    // exceed the area itself.
    const int max_w = std::max(320, W - 2 * out.margin - 16);
    const int max_h = std::max(260, H - 2 * out.margin - 44);
    out.maximum = QSize(max_w, max_h);
    int wanted = in.size.height();
    if (in.hint.isValid()) wanted = std::max(wanted, in.hint.height());
    if (in.minimum_hint.isValid()) wanted = std::max(wanted, in.minimum_hint.height());
    // Only height asks for scrolling, judged by the largest of the current height and the valid
    // hints; too much width is simply capped. The hints do not enlarge out.size, which starts from
    // the current size.
    out.scroll = wanted > max_h;
    // The upper bound is applied last, so the minimum never exceeds the maximum, even if the
    // dialog asked for a larger one.
    out.minimum = QSize(std::min(std::max(240, in.minimum.width()), max_w),
                        std::min(std::max(180, in.minimum.height()), max_h));
    out.size = QSize(std::min(std::max(out.minimum.width(), in.size.width()), max_w),
                     std::min(std::max(out.minimum.height(), in.size.height()), max_h));
    // Centre the frame on the area, then keep the client rectangle inside the margins.
    const QSize frame = in.frame_size.isValid() ? in.frame_size : in.size;
    QRect fg(QPoint(0, 0), frame);
    fg.moveCenter(in.area.center());
    // The outer max gives the left margin the last word, as it does for the top one below. On an
    // area 300 wide with a dialog of 320, the right-hand limit is negative and x becomes 12, so
    // the start of the dialog stays in view.
    const int x = std::max(in.area.left() + out.margin,
                           std::min(fg.x(), in.area.right() - out.size.width() - out.margin));
    const int y = std::max(in.area.top() + out.margin,
                           std::min(fg.y(), in.area.bottom() - out.size.height() - out.margin));
    out.position = QPoint(x, y);
    return out;
}

// Passing an empty function brings the real screen lookup back.
void set_dialog_geometry_for_tests(std::function<std::optional<QRect>(const QWidget*)> geometry) {
    geometry_seam() = std::move(geometry);
}

// The order of the passes carries meaning: form hints come first because the passes for unlabelled
// inputs and buttons fill only empty tooltips, box icons come after the general button icons so
// that they win, and sizing comes last because icons change the size hints. It can run repeatedly
// on one dialog, as the passes compare or check marks before they add or change things. Widgets
// that are not dialogs are ignored.
void polish_dialog(QWidget* widget) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (!dialog) return;
    const QIcon window_icon = polish_icon(dialog_icon_for(_key(dialog->windowTitle())));
    if (dialog->windowIcon().cacheKey() != window_icon.cacheKey()) dialog->setWindowIcon(window_icon);
    decorate_forms(dialog);
    decorate_unlabeled_inputs(dialog);
    decorate_buttons(dialog);
    decorate_button_boxes(dialog);
    decorate_tabs(dialog);
    make_dialog_responsive(dialog);
}

DialogPolishFilter::DialogPolishFilter(QObject* parent) : QObject(parent) {}

// Returns false on every path, so the event always continues to its receiver. A Show or
// LayoutRequest of a child widget counts for the dialog that is its window. The widget itself is
// tried first, so a dialog embedded in another window is also found.
bool DialogPolishFilter::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the process passes here: the type is checked before anything else.
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::LayoutRequest) return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (!dialog) dialog = qobject_cast<QDialog*>(widget->window());
    if (!dialog) return false;
    // Layout requests matter only until the first sizing is done. Show events still pass, so a
    // dialog opened again is polished again and fitted to the screen it is then on.
    if (type == QEvent::LayoutRequest && dialog->property(kResponsiveMark).toBool()) return false;
    schedule(dialog);
    return false;
}

// Gathers a burst of events into one polish, run when control returns to the event loop and not
// inside the event being delivered. pending_ uses the address purely as a key, while the QPointer
// stored with it tells whether that dialog still exists.
void DialogPolishFilter::schedule(QDialog* dialog) {
    // A stale entry (a dialog gone while pending, its address reused) does not block this one.
    auto it = pending_.find(dialog);
    if (it != pending_.end() && !it.value().isNull()) return;
    QPointer<QDialog> guard(dialog);
    pending_.insert(dialog, guard);
    const QDialog* key = dialog;
    QTimer::singleShot(0, this, [this, guard, key] {
        auto entry = pending_.find(key);
        // The entry is removed before polishing, so events during the polish can schedule another
        // run. The comparison protects a newer dialog at the same address: this guard is null by
        // then, the stored pointer is not, and the entry stays for the newer timer.
        if (entry != pending_.end() && entry.value() == guard) pending_.erase(entry);
        if (!guard) return;
        ++polishes_;
        try {
            polish_dialog(guard);
        } catch (const std::exception&) {
            // A polish never takes a dialog down; it stays as its own code made it.
        }
    });
}

// Can be called repeatedly: the filter is remembered in a property of the application and the same
// one is returned. Without an application there is nothing to attach to and the result is null.
// The filter is a child of the application, which therefore deletes it. The tooltip font applies
// to the whole process and is set at the first installation only.
DialogPolishFilter* install_dialog_polish(QCoreApplication* app) {
    if (!app) app = QCoreApplication::instance();
    if (!app) return nullptr;
    if (auto* existing = app->property(kFilterProperty).value<QObject*>())
        if (auto* filter = qobject_cast<DialogPolishFilter*>(existing)) return filter;
    auto* filter = new DialogPolishFilter(app);
    app->installEventFilter(filter);
    app->setProperty(kFilterProperty, QVariant::fromValue<QObject*>(filter));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(9);
    QToolTip::setFont(font);
    return filter;
}

}  // namespace orva
