/*
 * Builds a modal keyboard around one line editor and turns what was typed into a checked JSON
 * value. The constructor normalises the options, then builds either the numeric keypad or the
 * letter keyboard, and each key's click handler edits the text in the editor. The replace_ flag
 * makes the first numeric key overwrite the initial value, and shift_ decides the case of the next
 * letter. Accepting runs try_accept, which for numbers goes through evaluate_numeric and its exact
 * decimal comparison with the limits. edit_numeric and edit_text run the dialog to its end and
 * hand back the new value or the old one.
 */
#include "runtime/keyboard/virtual_keyboard.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/base/coerce.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"
#include "core/number_format.h"

namespace orva {
namespace {

// Title of the warnings, and also the window title when the options give none.
const QString kWarningTitle = QStringLiteral("Entrada HMI");
// press_key finds a key by its exact label, so changing one of these texts also changes what its
// callers must pass.
const QString kBackspace = QStringLiteral("⌫");
const QString kClear = QStringLiteral("C");
const QString kSign = QStringLiteral("+/−");
const QString kCancel = QStringLiteral("Cancelar");
const QString kAccept = QStringLiteral("ACEPTAR");
const QString kShift = QStringLiteral("⇧ Mayús");
const QString kSpace = QStringLiteral("Espacio");

// An exact decimal: digits x 10^exponent (digits without leading or trailing zeros; empty
// for zero).
struct Decimal {
    // parse_decimal returns a fresh Decimal for zero, so "-0" comes back without the sign; compare
    // ignores the sign of a zero anyway.
    bool negative = false;
    std::string digits;
    // 12.50 is kept as digits "125" with exponent -1, 1200 as "12" with exponent 2.
    long exponent = 0;
};

// Accepts a sign, digits with at most one point and an exponent, and no blanks. "0.050" collects
// mantissa "0050" with 3 fraction digits; without the outer zeros that is "5" with exponent -2.
std::optional<Decimal> parse_decimal(std::string_view text) {
    Decimal d;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
    std::string mantissa;
    long fraction_digits = 0;
    bool point = false, any = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        const char c = text[i];
        if (c == '.') {
            if (point) return std::nullopt;
            point = true;
        } else if (c >= '0' && c <= '9') {
            mantissa += c;
            any = true;
            if (point) ++fraction_digits;
        } else {
            return std::nullopt;
        }
    }
    // A text without a digit, such as "-" or ".", is refused here; both can be typed on the
    // keypad.
    if (!any) return std::nullopt;
    long exponent = 0;
    if (i < text.size()) {
        ++i;
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
        // "1e" and "1e-" end before an exponent digit and are refused.
        if (i >= text.size()) return std::nullopt;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            // The cap is applied at each digit, so an exponent of any length cannot overflow the
            // long.
            exponent = std::min(exponent * 10 + (text[i] - '0'), 1000000L);
        }
        if (exp_negative) exponent = -exponent;
    }
    const std::size_t first = mantissa.find_first_not_of('0');
    // "-0.00" and "0e5" both end here as the same zero, with no sign and no exponent.
    if (first == std::string::npos) return Decimal{};  // zero
    mantissa.erase(0, first);
    d.exponent = exponent - fraction_digits;
    // This loop cannot empty the mantissa, because its first digit is known not to be zero.
    while (mantissa.back() == '0') {
        mantissa.pop_back();
        ++d.exponent;
    }
    d.digits = mantissa;
    return d;
}

// Compares without the sign. The count of digits plus the exponent gives the place of the leading
// digit: 12.5 ("125", -1) gives 2 and 9 gives 1, so 12.5 is larger before a digit is looked at.
// Zero has no digits and is handled first, because it has no leading place.
int compare_magnitude(const Decimal& a, const Decimal& b) {
    if (a.digits.empty() || b.digits.empty()) return a.digits.empty() ? (b.digits.empty() ? 0 : -1) : 1;
    const long lead_a = static_cast<long>(a.digits.size()) + a.exponent;
    const long lead_b = static_cast<long>(b.digits.size()) + b.exponent;
    if (lead_a != lead_b) return lead_a < lead_b ? -1 : 1;
    const std::size_t n = std::max(a.digits.size(), b.digits.size());
    // With equal leading places the digits line up from the left and the shorter number is filled
    // with zeros: for 12 and 12.5 the third pair is '0' and '5', so 12 is smaller.
    for (std::size_t k = 0; k < n; ++k) {
        const char ca = k < a.digits.size() ? a.digits[k] : '0';
        const char cb = k < b.digits.size() ? b.digits[k] : '0';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

// Between two negative numbers the order of the magnitudes is turned round: -5 against -3 has
// magnitude result 1 and returns -1.
int compare(const Decimal& a, const Decimal& b) {
    const bool na = a.negative && !a.digits.empty();
    const bool nb = b.negative && !b.digits.empty();
    if (na != nb) return na ? -1 : 1;
    const int m = compare_magnitude(a, b);
    return na ? -m : m;
}

// The limit's shortest decimal form: a whole number without a point, a real with one.
std::string limit_text(const Json& limit) {
    if (limit.is_number_integer() || limit.is_number_unsigned()) return to_text(limit);
    double v = 0.0;
    if (limit.is_number_float()) return py_repr(limit.get<double>());
    // Reached by limits that are not stored as JSON numbers. A boolean limit reads as 1 or 0, and
    // whatever else reads as a real takes the text of its double.
    if (reads_as_real(limit, &v)) return limit.is_boolean() ? int_text(v != 0.0 ? 1 : 0) : py_repr(v);
    return to_text(limit);
}

// -1, 0, 1: the typed number against the limit; nullopt when the limit is no number.
std::optional<int> compare_with_limit(const Decimal& typed, double typed_real, const Json& limit) {
    double limit_real = 0.0;
    if (!reads_as_real(limit, &limit_real)) return std::nullopt;
    if (!std::isfinite(limit_real)) {
        // A NaN limit counts as no limit.
        if (std::isnan(limit_real)) return std::nullopt;
        // A typed number lies below +infinity and above -infinity, so a maximum of +infinity or a
        // minimum of -infinity stops nothing.
        return limit_real > 0 ? -1 : 1;
    }
    // Comparing decimals keeps apart numbers that share one double: a typed 9007199254740993
    // exceeds a maximum of 9007199254740992, although both round to the same real.
    const auto limit_decimal = parse_decimal(limit_text(limit));
    if (!limit_decimal) return typed_real < limit_real ? -1 : typed_real > limit_real ? 1 : 0;
    return compare(typed, *limit_decimal);
}

// Cuts the fraction off towards zero by working on the digits, so a large integer keeps its last
// digits. The result is an integer where int64 can hold it, otherwise the truncated real.
Json truncate_whole(const Decimal& d, double real) {
    std::string integer;
    if (d.exponent >= 0) {
        // The largest int64 has 19 digits, so a longer number cannot fit. Testing this first also
        // avoids building a string of up to a million zeros.
        if (d.digits.size() + static_cast<std::size_t>(d.exponent) > 19) return std::trunc(real);
        integer = d.digits + std::string(static_cast<std::size_t>(d.exponent), '0');
    } else {
        // For 12.75 ("1275", -2) two digits are kept, giving 12. For -0.5 ("5", -1) none is left,
        // so the result is "0", which gets no sign below.
        const long keep = static_cast<long>(d.digits.size()) + d.exponent;
        integer = keep > 0 ? d.digits.substr(0, static_cast<std::size_t>(keep)) : std::string("0");
    }
    // A typed zero has empty digits and exponent 0, so it arrives here as an empty string.
    if (integer.empty()) integer = "0";
    if (d.negative && integer != "0") integer.insert(0, "-");
    std::int64_t out = 0;
    const auto [end, ec] = std::from_chars(integer.data(), integer.data() + integer.size(), out);
    // Nineteen digits can still be too many: 9999999999999999999 passes the length test but is out
    // of range here.
    if (ec != std::errc() || end != integer.data() + integer.size()) return std::trunc(real);  // outside int64
    return out;
}

}  // namespace

OrvaVirtualKeyboardDialog::OrvaVirtualKeyboardDialog(const KeyboardOptions& options, QWidget* parent)
    : QDialog(parent) {
    // settings has to be an object from here on, since the later lookups by key depend on it.
    settings = options.settings.is_object() ? options.settings : Json::object();
    // Any mode other than "numeric", in whatever case, gives the letter keyboard.
    mode = to_lower(options.mode) == "numeric" ? "numeric" : "alphanumeric";
    minimum = options.minimum;
    maximum = options.maximum;
    decimals = normalize_decimals(options.decimals);
    {
        // A falsy limit, or one that converts to 0, means 64. The rest is held to 1..4096, so -3
        // becomes 1 and 10000 becomes 4096.
        std::int64_t length = truthy(options.max_length) ? safe_int(options.max_length, 64) : 64;
        if (length == 0) length = 64;
        max_length = static_cast<int>(clamp_int(length, 1, 4096));
    }
    // In numeric mode the first key replaces the initial value instead of adding to it.
    replace_ = mode == "numeric";
    warning_sink = [this](const QString& title, const QString& text) { QMessageBox::warning(this, title, text); };

    // 1. window
    const QString title = options.title.empty() ? kWarningTitle : qs(options.title);
    setWindowTitle(title);
    setModal(true);
    setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowContextHelpButtonHint);
    // 2-3. scale and key size
    std::int64_t percent = settings.contains("virtual_keyboard_scale_percent")
                               ? safe_int(settings["virtual_keyboard_scale_percent"], 100)
                               : 100;
    // Zero counts as not set and means 100, while other values are pulled into range: 20 becomes
    // 60 and 200 becomes 140.
    if (percent == 0) percent = 100;
    percent = clamp_int(percent, 60, 140);
    scale_ = static_cast<double>(percent) / 100.0;
    const double s = scale_;
    // The key size must be known before the build functions run, because make_key reads it. At 60
    // percent the height would be 33 and the width 38, so the floors of 38 and 44 apply; at 140
    // percent they are 78 and 89.
    key_h_ = std::max(38, static_cast<int>(56 * s));
    key_w_ = std::max(44, static_cast<int>(64 * s));
    // 4. header, editor, keys
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto* header = new QLabel(title, this);
    QFont header_font(QStringLiteral("Segoe UI"));
    header_font.setBold(true);
    header_font.setPointSize(std::max(10, static_cast<int>(12 * s)));
    header->setFont(header_font);
    layout->addWidget(header);
    editor_ = new QLineEdit(this);
    // The limit is set before the text, so an initial value that is too long is cut as well.
    editor_->setMaxLength(max_length);
    editor_->setText(qs(options.value.is_null() ? std::string() : to_text(options.value)));
    editor_->setMinimumHeight(std::max(40, static_cast<int>(52 * s)));
    QFont editor_font(QStringLiteral("Consolas"));
    editor_font.setBold(true);
    editor_font.setPointSize(std::max(13, static_cast<int>(18 * s)));
    editor_->setFont(editor_font);
    editor_->setAlignment(mode == "numeric" ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
    if (options.password) editor_->setEchoMode(QLineEdit::Password);
    layout->addWidget(editor_);
    // Both build functions append to the dialog's own layout, so they run after the header and the
    // editor are in it.
    if (mode == "numeric") build_numeric();
    else build_alphanumeric();
    // 5. selection and focus
    editor_->selectAll();
    editor_->setFocus();
    // 6. initial size
    if (mode == "numeric") resize(std::max(320, static_cast<int>(430 * s)), std::max(340, static_cast<int>(500 * s)));
    else resize(std::max(520, static_cast<int>(940 * s)), std::max(300, static_cast<int>(470 * s)));
}

// Creates a key owned by the dialog and records it in keys_, the list press_key searches. The span
// widens the minimum size only; the caller still places the key in its layout.
QPushButton* OrvaVirtualKeyboardDialog::make_key(const QString& label, int span) {
    auto* key = new QPushButton(label, this);
    key->setMinimumSize(key_w_ * span, key_h_);
    // Without focus on the keys, the editor keeps its cursor and selection while keys are clicked,
    // and type_text relies on both.
    key->setFocusPolicy(Qt::NoFocus);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the editor
    // would then click one of them.
    key->setAutoDefault(false);
    QFont font(QStringLiteral("Segoe UI"));
    font.setBold(true);
    font.setPointSize(11);
    key->setFont(font);
    keys_.push_back(key);
    return key;
}

void OrvaVirtualKeyboardDialog::build_numeric() {
    auto* grid = new QGridLayout();
    grid->setSpacing(6);
    // Only the first three entries of a row are read; the fourth column is filled from the array
    // below.
    const char* rows[3][4] = {{"7", "8", "9", nullptr}, {"4", "5", "6", nullptr}, {"1", "2", "3", nullptr}};
    const QString fourth[3] = {kBackspace, kClear, kSign};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            QPushButton* key = make_key(QString::fromLatin1(rows[r][c]));
            connect(key, &QPushButton::clicked, this, [this, key] { type_text(key->text()); });
            grid->addWidget(key, r, c);
        }
        QPushButton* key = make_key(fourth[r]);
        grid->addWidget(key, r, 3);
        if (r == 0) connect(key, &QPushButton::clicked, this, [this] { backspace(); });
        if (r == 1) connect(key, &QPushButton::clicked, this, [this] { clear_editor(); });
        if (r == 2) connect(key, &QPushButton::clicked, this, [this] { toggle_sign(); });
    }
    QPushButton* zero = make_key(QStringLiteral("0"), 2);
    connect(zero, &QPushButton::clicked, this, [this] { type_text(QStringLiteral("0")); });
    grid->addWidget(zero, 3, 0, 1, 2);
    QPushButton* point = make_key(QStringLiteral("."));
    connect(point, &QPushButton::clicked, this, [this] { type_text(QStringLiteral(".")); });
    grid->addWidget(point, 3, 2);
    QPushButton* cancel = make_key(kCancel);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    grid->addWidget(cancel, 3, 3);
    // The cast holds because the constructor installs a QVBoxLayout as the dialog's layout; both
    // build functions depend on that type.
    static_cast<QVBoxLayout*>(layout())->addLayout(grid);
    QPushButton* accept_key = make_key(kAccept);
    accept_key->setObjectName(QStringLiteral("primaryButton"));
    connect(accept_key, &QPushButton::clicked, this, [this] { try_accept(); });
    static_cast<QVBoxLayout*>(layout())->addWidget(accept_key);
}

void OrvaVirtualKeyboardDialog::build_alphanumeric() {
    auto* rows = new QVBoxLayout();
    rows->setSpacing(5);
    const std::string layout_name = to_lower(trimmed(to_text(settings.value("virtual_keyboard_layout", Json("")))));
    // A blank layout name counts as "es", so the Ñ is left out only when another layout is named.
    const QString third = (layout_name.empty() || layout_name == "es") ? QStringLiteral("ASDFGHJKLÑ")
                                                                        : QStringLiteral("ASDFGHJKL");
    for (const QString& letters : {QStringLiteral("1234567890"), QStringLiteral("QWERTYUIOP"), third,
                                   QStringLiteral("ZXCVBNM")}) {
        auto* row = new QHBoxLayout();
        row->setSpacing(5);
        row->addStretch(1);
        for (const QChar ch : letters) {
            QPushButton* key = make_key(QString(ch));
            // The digit row lands in this list too, which does no harm because changing case
            // leaves digits as they are.
            letter_keys_.push_back(key);
            connect(key, &QPushButton::clicked, this, [this, key] { type_letter(key); });
            row->addWidget(key);
        }
        row->addStretch(1);
        rows->addLayout(row);
    }
    relabel_letters();  // shift is off: the keys show the small letters they type
    auto* controls = new QHBoxLayout();
    controls->setSpacing(5);
    QPushButton* shift = make_key(kShift);
    // A second press turns shift off again; otherwise it lasts until type_letter has typed one
    // key.
    connect(shift, &QPushButton::clicked, this, [this] {
        shift_ = !shift_;
        relabel_letters();
    });
    controls->addWidget(shift);
    QPushButton* space = make_key(kSpace, 3);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(space, &QPushButton::clicked, this, [this] { type_text(QStringLiteral(" ")); });
    controls->addWidget(space, 1);
    QPushButton* back = make_key(kBackspace);
    connect(back, &QPushButton::clicked, this, [this] { backspace(); });
    controls->addWidget(back);
    QPushButton* clear = make_key(kClear);
    connect(clear, &QPushButton::clicked, this, [this] { clear_editor(); });
    controls->addWidget(clear);
    rows->addLayout(controls);
    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(5);
    QPushButton* cancel = make_key(kCancel);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(cancel);
    QPushButton* accept_key = make_key(kAccept);
    accept_key->setObjectName(QStringLiteral("primaryButton"));
    accept_key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(accept_key, &QPushButton::clicked, this, [this] { try_accept(); });
    bottom->addWidget(accept_key, 1);
    rows->addLayout(bottom);
    static_cast<QVBoxLayout*>(layout())->addLayout(rows);
}

// Builds the new text itself, cuts it to max_length and writes it back whole. Depending on the
// state, the key replaces the initial number, replaces the selection or goes in at the cursor.
void OrvaVirtualKeyboardDialog::type_text(const QString& key) {
    QString text = editor_->text();
    int cursor = 0;
    if (mode == "numeric" && replace_) {
        text = qs(first_numeric_key_text(u8(key))).left(max_length);
        cursor = static_cast<int>(text.size());
        // Only the first key replaces; the following ones are inserted normally.
        replace_ = false;
    } else if (editor_->hasSelectedText()) {
        const int start = editor_->selectionStart();
        const auto length = editor_->selectedText().size();
        // With "cd" selected in "abcdef", the key "x" gives "abxef" and puts the cursor at 3.
        text = (text.left(start) + key + text.mid(start + length)).left(max_length);
        cursor = std::min(start + static_cast<int>(key.size()), static_cast<int>(text.size()));
    } else {
        const int at = editor_->cursorPosition();
        // The cut is made at the end of the joined text: with a limit of 4, "x" typed after the
        // "a" of "abcd" gives "axbc" and cursor 2.
        text = (text.left(at) + key + text.mid(at)).left(max_length);
        cursor = std::min(at + static_cast<int>(key.size()), static_cast<int>(text.size()));
    }
    editor_->setText(text);
    // setText leaves the cursor at the end, so an insertion in the middle needs it put back.
    editor_->setCursorPosition(cursor);
}

// Shift holds for one key: the letter is typed first, then shift is dropped and the labels go back
// to small letters.
void OrvaVirtualKeyboardDialog::type_letter(QPushButton* key) {
    const QString letter = key->text();
    type_text(shift_ ? letter.toUpper() : letter.toLower());
    if (shift_) {
        shift_ = false;
        relabel_letters();
    }
}

void OrvaVirtualKeyboardDialog::relabel_letters() {
    for (QPushButton* key : letter_keys_) key->setText(shift_ ? key->text().toUpper() : key->text().toLower());
}

// While the initial number is still untouched, one press removes all of it. Later the editor's own
// backspace deletes the selection or the character before the cursor.
void OrvaVirtualKeyboardDialog::backspace() {
    if (mode == "numeric" && replace_) {
        editor_->clear();
        replace_ = false;
        return;
    }
    editor_->backspace();
}

void OrvaVirtualKeyboardDialog::clear_editor() {
    editor_->clear();
    // With the initial value gone, the next digit is inserted in the normal way.
    replace_ = false;
}

// Puts a minus in front or takes it away: "12" becomes "-12" and then "12" again. An empty editor
// gets a lone "-", which evaluate_numeric refuses as it stands.
void OrvaVirtualKeyboardDialog::toggle_sign() {
    QString text = editor_->text().trimmed();
    if (text.startsWith('-')) text.remove(0, 1);
    else if (!text.isEmpty()) text.prepend('-');
    else text = QStringLiteral("-");
    editor_->setText(text);
    editor_->setCursorPosition(static_cast<int>(text.size()));
}

// Compares with the labels as they are now, so "A" is found only while shift is on and "a" only
// while it is off. A label that no key shows does nothing.
void OrvaVirtualKeyboardDialog::press_key(const QString& label) {
    for (QPushButton* key : keys_) {
        if (key->text() == label) {
            key->click();
            return;
        }
    }
}

// Checks the typed text against the limits before the fraction is cut. "12,7" is read as 12.7, so
// a maximum of 12 refuses it although truncation would give 12; with a maximum of 13 and 0
// decimals it returns 12.
OrvaVirtualKeyboardDialog::NumericResult OrvaVirtualKeyboardDialog::evaluate_numeric(const std::string& text,
                                                                                     const Json& minimum,
                                                                                     const Json& maximum,
                                                                                     int decimals) {
    std::string normalised = trimmed(text);
    std::replace(normalised.begin(), normalised.end(), ',', '.');
    const auto real = parse_real_text(normalised);
    const auto decimal = parse_decimal(normalised);
    // Both readings must succeed: the decimal serves the comparison, the double is the value
    // returned. "1e999" is a valid decimal but has no finite double, so it is refused.
    if (!real || !std::isfinite(*real) || !decimal) return {nullptr, "Ingresa un número válido."};
    if (!minimum.is_null()) {
        const auto c = compare_with_limit(*decimal, *real, minimum);
        // An empty comparison result means the limit is not a number, and such a limit is not
        // enforced.
        if (c && *c < 0) return {nullptr, "El valor mínimo es " + limit_text(minimum) + "."};
    }
    if (!maximum.is_null()) {
        const auto c = compare_with_limit(*decimal, *real, maximum);
        if (c && *c > 0) return {nullptr, "El valor máximo es " + limit_text(maximum) + "."};
    }
    if (decimals == 0) return {truncate_whole(*decimal, *real), {}};
    // Any other number of decimals returns the real as typed, without rounding.
    return {*real, {}};
}

bool OrvaVirtualKeyboardDialog::try_accept() {
    if (mode == "numeric") {
        const NumericResult result = evaluate_numeric(u8(editor_->text()), minimum, maximum, decimals);
        if (!result.ok()) {
            if (warning_sink) warning_sink(kWarningTitle, qs(result.warning));
            return false;
        }
        // The value is stored before accept() closes the dialog, because the callers read it as
        // soon as exec() returns.
        result_value = result.value;
    } else {
        result_value = u8(editor_->text().left(max_length));
    }
    accept();
    return true;
}

// Shrinks the dialog to leave 24 pixels of the area free, but not below limits of 300 by 240. A
// 430 by 500 dialog on a 1920 by 1080 area gets x 745, and y 290 when centred or 568 for "bottom".
// Any position other than "bottom" is centred. The max with 0 keeps the top left corner inside an
// area smaller than the dialog.
QRect OrvaVirtualKeyboardDialog::place_on_area(const QSize& dialog, const QRect& area, const std::string& position) {
    int width = dialog.width(), height = dialog.height();
    const int max_w = std::max(300, area.width() - 24);
    const int max_h = std::max(240, area.height() - 24);
    if (width > max_w || height > max_h) {
        width = std::min(width, max_w);
        height = std::min(height, max_h);
    }
    const int x = area.left() + std::max(0, (area.width() - width) / 2);
    const int y = position == "bottom" ? area.top() + std::max(0, area.height() - height - 12)
                                       : area.top() + std::max(0, (area.height() - height) / 2);
    return QRect(x, y, width, height);
}

// Placement waits for the show event and is worked out again at each show, from the size and the
// monitor of that moment.
void OrvaVirtualKeyboardDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    std::string position = to_lower(trimmed(to_text(settings.value("virtual_keyboard_position", Json("")))));
    if (position.empty()) position = "auto";
    QScreen* monitor = screen();
    if (!monitor) monitor = QGuiApplication::primaryScreen();
    // Without any screen the dialog stays where Qt put it.
    if (!monitor) return;
    const QRect placed = place_on_area(size(), monitor->availableGeometry(), position);
    if (placed.size() != size()) resize(placed.size());
    move(placed.topLeft());
}

// Shows the current value formatted with the same decimals that later decide whether the result is
// whole. A null value opens an empty editor. On cancel the caller gets back the original JSON
// value, not its formatted text.
std::pair<Json, bool> edit_numeric(QWidget* parent, const std::string& title, const Json& current,
                                   const Json& minimum, const Json& maximum, const Json& decimals,
                                   const Json& settings) {
    KeyboardOptions options;
    options.title = title;
    options.value = current.is_null() ? Json("") : Json(format_hmi_numeric(current, decimals));
    options.mode = "numeric";
    options.settings = settings;
    options.minimum = minimum;
    options.maximum = maximum;
    options.decimals = decimals;
    options.max_length = 64;
    OrvaVirtualKeyboardDialog dialog(options, parent);
    if (dialog.exec() == QDialog::Accepted && !dialog.result_value.is_null()) return {dialog.result_value, true};
    return {current, false};
}

// An accepted empty text is a string and not null, so clearing the field returns "" with true;
// only closing without accepting returns the current value.
std::pair<Json, bool> edit_text(QWidget* parent, const std::string& title, const Json& current,
                                const Json& max_length, bool password, const Json& settings) {
    KeyboardOptions options;
    options.title = title;
    options.value = current;
    options.mode = "alphanumeric";
    options.settings = settings;
    options.max_length = max_length;
    options.password = password;
    OrvaVirtualKeyboardDialog dialog(options, parent);
    if (dialog.exec() == QDialog::Accepted && !dialog.result_value.is_null()) return {dialog.result_value, true};
    return {current, false};
}

}  // namespace orva
