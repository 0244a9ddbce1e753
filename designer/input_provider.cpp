/*
 * Asks the operator for a number or a text through one of two modal paths, chosen by the request's
 * virtual_keyboard flag. Both paths report a cancelled entry as nullopt. The on-screen keyboard
 * receives the Json limits as they are, while the plain number dialog needs doubles, so they are
 * converted first.
 */
#include "designer/input_provider.h"

#include <QInputDialog>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "runtime/keyboard/virtual_keyboard.h"

namespace orva {

std::optional<Json> DialogInputProvider::get_number(const NumericInputRequest& request) {
    if (request.virtual_keyboard) {
        auto [value, accepted] = edit_numeric(request.parent, request.title, request.current, request.minimum,
                                              request.maximum, request.decimals, request.settings);
        if (!accepted) return std::nullopt;
        return value;
    }
    double current = safe_float(request.current, 0.0);
    double lo = safe_float(request.minimum, -1e12);
    double hi = safe_float(request.maximum, 1e12);
    // std::clamp below requires lo <= hi, so limits given as 100 and 0 are used as 0 to 100.
    if (lo > hi) std::swap(lo, hi);
    // Limited before the cast, so a huge count cannot overflow the int: 20 gives 12, -3 gives 0.
    const int decimals = static_cast<int>(std::clamp<double>(safe_float(request.decimals, 0.0), 0.0, 12.0));
    bool ok = false;
    const double value = QInputDialog::getDouble(request.parent, qs(request.title), qs(request.label),
                                                 std::clamp(current, lo, hi), lo, hi, decimals, &ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return Json(value);
}

std::optional<std::string> DialogInputProvider::get_text(const TextInputRequest& request) {
    if (request.virtual_keyboard) {
        auto [value, accepted] = edit_text(request.parent, request.title, Json(request.current), request.max_length,
                                           request.password, request.settings);
        if (!accepted) return std::nullopt;
        return to_text(value);
    }
    bool ok = false;
    const QString text = QInputDialog::getText(request.parent, qs(request.title), qs(request.label),
                                               request.password ? QLineEdit::Password : QLineEdit::Normal,
                                               qs(request.current), &ok);
    // Only the flag tells a cancel from an accepted empty text, which is returned as an empty
    // string.
    if (!ok) return std::nullopt;
    return u8(text);
}

}  // namespace orva
