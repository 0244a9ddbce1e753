// On-screen keyboard: sizes per scale, key rows per layout, the keypad's replace state, sign,
// backspace and clear, one-shot shift, the length limit, the numeric accept rules (exact limit
// comparison, limit texts by JSON type, truncation, int64 overflow), placement on a monitor's
// area, the entry functions run modally, and review pictures at 60/100/140 %.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cmath>

#include "runtime/keyboard/virtual_keyboard.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

using Dialog = OrvaVirtualKeyboardDialog;

// Values and decimals are Json so that a test can pass text, numbers or null as a caller would.
// With the default of 0 decimals an accepted entry becomes a whole number.
KeyboardOptions numeric(Json value = "", Json decimals = 0) {
    KeyboardOptions o;
    o.mode = "NUMERIC";
    o.value = std::move(value);
    o.decimals = std::move(decimals);
    return o;
}

// The mode is left at its default, which gives the letter keyboard.
KeyboardOptions alpha(Json settings = nullptr, Json max_length = 64) {
    KeyboardOptions o;
    o.settings = std::move(settings);
    o.max_length = std::move(max_length);
    return o;
}

QString text(const Dialog& d) { return d.editor()->text(); }

// The label must match exactly, including letter case, which is how the tests tell the clear key
// "C" from the letter "c".
int count_keys(const Dialog& d, const QString& label) {
    int n = 0;
    for (QPushButton* k : d.keys()) n += k->text() == label;
    return n;
}

TEST(VirtualKeyboardLayout, SizesPerScale) {
    // Sizes scale from the 100 % row, are cut to whole pixels and have lower limits. At 140 % the
    // key height is 56 * 1.4 = 78.4, giving 78. At 60 % it would be 33.6, but 38 is the minimum.
    // 200 % gives the same as 140 %, and zero, null or empty text falls back to 100 %.
    const struct { Json percent; int key_h, key_w, num_w, num_h, alpha_w, alpha_h; } cases[] = {
        {60, 38, 44, 320, 340, 564, 300},
        {100, 56, 64, 430, 500, 940, 470},
        {140, 78, 89, 602, 700, 1316, 658},
        {200, 78, 89, 602, 700, 1316, 658},
        {0, 56, 64, 430, 500, 940, 470},
        {nullptr, 56, 64, 430, 500, 940, 470},
        {"", 56, 64, 430, 500, 940, 470},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(compact_json(c.percent));
        const Json settings = {{"virtual_keyboard_scale_percent", c.percent}};
        KeyboardOptions n = numeric();
        n.settings = settings;
        Dialog keypad(n);
        EXPECT_EQ(keypad.key_height(), c.key_h);
        EXPECT_EQ(keypad.key_width(), c.key_w);
        EXPECT_EQ(keypad.size(), QSize(c.num_w, c.num_h));
        Dialog keyboard(alpha(settings));
        EXPECT_EQ(keyboard.size().width(), c.alpha_w);
        // The letter keyboard's height is checked only as a lower bound, while its width and both
        // keypad sizes must be exact.
        EXPECT_GE(keyboard.size().height(), c.alpha_h);
    }
}

TEST(VirtualKeyboardLayout, WindowAndKeys) {
    KeyboardOptions o = numeric("12.5");
    // An empty title is replaced by the default one, checked two lines below.
    o.title = "";
    Dialog d(o);
    EXPECT_EQ(d.windowTitle(), "Entrada HMI");
    EXPECT_TRUE(d.isModal());
    EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(d.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(d.editor()->alignment() & Qt::AlignRight);
    // The initial text is selected as a whole, which shows the user that the first key will
    // replace it.
    EXPECT_EQ(d.editor()->selectedText(), "12.5");
    EXPECT_EQ(d.keys().size(), 16u);
    EXPECT_EQ(count_keys(d, QStringLiteral("+/−")), 1);
    for (QPushButton* k : d.keys()) {
        if (k->text() == "0") {
            EXPECT_EQ(k->minimumWidth(), 2 * d.key_width());
        }
        if (k->text() == "ACEPTAR") {
            EXPECT_EQ(k->objectName(), "primaryButton");
        }
    }
    // The layout names are given once in capitals and once in small letters, and both are
    // recognised. The layouts differ by a single key, the ñ.
    Dialog es(alpha(Json{{"virtual_keyboard_layout", "ES"}}));
    Dialog en(alpha(Json{{"virtual_keyboard_layout", "en"}}));
    EXPECT_EQ(count_keys(es, QStringLiteral("ñ")), 1);
    EXPECT_EQ(count_keys(en, QStringLiteral("ñ")), 0);
    EXPECT_EQ(en.keys().size(), es.keys().size() - 1);
    EXPECT_TRUE(es.editor()->alignment() & Qt::AlignLeft);
}

// The keypad opens in a replace state: the first digit discards the initial value and later digits
// are appended. Each block uses a new dialog, because one key press may already end that state.
TEST(VirtualKeyboardKeys, KeypadReplaceState) {
    {
        Dialog d(numeric("12.5", 1));
        d.press_key("7");
        EXPECT_EQ(text(d), "7");
        d.press_key("8");
        EXPECT_EQ(text(d), "78");
    }
    {
        Dialog d(numeric("12.5", 1));
        // A point typed over the old value starts a new number, and a zero is put in front so that
        // the text reads as a decimal.
        d.press_key(".");
        EXPECT_EQ(text(d), "0.");
    }
    {
        Dialog d(numeric("12.5", 1));
        // In the replace state, backspace empties the whole text instead of removing one
        // character, and it ends the state.
        d.press_key(QStringLiteral("⌫"));
        EXPECT_EQ(text(d), "");
        EXPECT_FALSE(d.replace_on());
        d.press_key("4");
        d.press_key("2");
        EXPECT_EQ(text(d), "42");
    }
    {
        Dialog d(numeric("12"));
        // The sign key works on the existing text and does not count as the start of a new entry.
        // That is why the 5 below gives "5" and not "125".
        d.press_key(QStringLiteral("+/−"));
        EXPECT_EQ(text(d), "-12");
        d.press_key(QStringLiteral("+/−"));
        EXPECT_EQ(text(d), "12");
        d.press_key("5");  // sign keeps the replace state
        EXPECT_EQ(text(d), "5");
    }
    {
        Dialog d(numeric(""));
        // On an empty text the sign key leaves a lone minus, so a negative number can be typed
        // sign first. Accepting it like that is refused, as the table of numeric rules shows.
        d.press_key(QStringLiteral("+/−"));
        EXPECT_EQ(text(d), "-");
        d.press_key("C");
        EXPECT_EQ(text(d), "");
        EXPECT_FALSE(d.replace_on());
    }
}

TEST(VirtualKeyboardKeys, ShiftIsOneShotAndLengthIsCapped) {
    // The limit of 5 is reached below by "aBc 1", with the space counted, so the following "2" is
    // dropped without changing the text.
    Dialog d(alpha(nullptr, 5));
    d.press_key("a");  // shift off: the keys show and type small letters
    EXPECT_EQ(text(d), "a");
    d.press_key(QStringLiteral("⇧ Mayús"));
    EXPECT_TRUE(d.shift_on());
    // press_key takes the label the key shows at that moment, so after shift the letter is passed
    // as a capital. Typing it releases shift, and the next letter is small again.
    d.press_key("B");
    EXPECT_FALSE(d.shift_on());
    d.press_key("c");
    EXPECT_EQ(text(d), "aBc");
    d.press_key("Espacio");
    d.press_key("1");
    d.press_key("2");
    EXPECT_EQ(text(d), "aBc 1");
    // Backspace removes the character before the cursor, not the last one: with the cursor at 1 it
    // deletes the "a".
    d.editor()->setCursorPosition(1);
    d.press_key(QStringLiteral("⌫"));
    EXPECT_EQ(text(d), "Bc 1");
    ASSERT_TRUE(d.try_accept());
    EXPECT_EQ(d.result_value, "Bc 1");
    // A length above 4096 is cut to 4096, while zero is taken as unset and gives the default of
    // 64.
    Dialog big(alpha(nullptr, 99999));
    EXPECT_EQ(big.max_length, 4096);
    Dialog zero(alpha(nullptr, 0));
    EXPECT_EQ(zero.max_length, 64);
}

// Every character key types exactly what its label shows, with shift off and on
// (B-O-M-B-A typed at opening gives "bomba", with shift before each letter "BOMBA").
TEST(VirtualKeyboardKeys, WhatAKeyShowsIsWhatItTypes) {
    for (const bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "shift on" : "shift off");
        // The long limit keeps the length cap from interfering with what a key types.
        Dialog d(alpha(nullptr, 4096));
        std::size_t letters = 0;
        std::vector<QPushButton*> characters;  // at opening: one small letter or digit ("C" clears)
        // The keys are collected before shift is pressed. At that point the letter key shows "c",
        // so leaving out "C" removes only the clear key.
        for (QPushButton* key : d.keys()) {
            const QString label = key->text();
            if (label.size() == 1 && label.at(0).isLetterOrNumber() && label != QStringLiteral("C"))
                characters.push_back(key);
        }
        for (QPushButton* key : characters) {
            // Shift lasts for one character, so it is pressed again before each key. The label has
            // to be read after that, since shift changes it.
            if (shift) d.press_key(QStringLiteral("⇧ Mayús"));
            const QString shown = key->text();
            d.editor()->clear();
            // The click goes through the button itself and not through press_key, so the link
            // between button and typed text is tested as well.
            key->click();
            EXPECT_EQ(d.editor()->text(), shown);
            ++letters;
        }
        // The total of 37 also guards the loop: if the filter found no keys, the comparisons above
        // would never run.
        EXPECT_EQ(letters, 10u + 10u + 10u + 7u);  // digits, QWERTYUIOP, ASDFGHJKLÑ, ZXCVBNM
    }
    Dialog d(alpha(nullptr, 64));
    for (const char* key : {"b", "o", "m", "b", "a"}) d.press_key(QString::fromLatin1(key));
    EXPECT_EQ(text(d), "bomba");
}

// Limits are checked on the number as typed, before the fraction is cut. So 2.5 against a maximum
// of 2 is refused, although cutting it would give 2.
TEST(VirtualKeyboardAccept, NumericRules) {
    // A null limit means no limit, and the limit's JSON type decides how the warning prints it:
    // 100.0 or 100. Decimals only select a whole or a real result, so 12.3456 with 2 decimals is
    // not rounded. The entry 0.10000000000000001 is above the limit 0.1 although both are the same
    // double, so the comparison cannot be done on doubles.
    const struct { const char* text; Json min, max; int decimals; Json value; const char* warning; } cases[] = {
        {"1,5", nullptr, nullptr, 1, 1.5, ""},
        {"2.9", nullptr, nullptr, 0, 2, ""},
        {"-2.9", nullptr, nullptr, 0, -2, ""},
        {"1e3", nullptr, nullptr, 1, 1000.0, ""},
        {"1e3", nullptr, nullptr, 0, 1000, ""},
        {"12.3456", nullptr, nullptr, 2, 12.3456, ""},
        {" 7 ", nullptr, nullptr, 0, 7, ""},
        {"150", nullptr, 100.0, 0, nullptr, "El valor máximo es 100.0."},
        {"150", nullptr, 100, 0, nullptr, "El valor máximo es 100."},
        {"2.5", nullptr, 2, 0, nullptr, "El valor máximo es 2."},
        {"-1", 0, nullptr, 0, nullptr, "El valor mínimo es 0."},
        {"0.1", 0.1, 0.1, 1, 0.1, ""},  // exact decimal compare: 0.1 is within [0.1, 0.1]
        {"0.10000000000000001", nullptr, 0.1, 1, nullptr, "El valor máximo es 0.1."},
        {"100.0", nullptr, 100, 1, 100.0, ""},
        {"", nullptr, nullptr, 0, nullptr, "Ingresa un número válido."},
        {"1..2", nullptr, nullptr, 0, nullptr, "Ingresa un número válido."},
        {"inf", nullptr, nullptr, 0, nullptr, "Ingresa un número válido."},
        {"nan", nullptr, nullptr, 0, nullptr, "Ingresa un número válido."},
        {"1e999", nullptr, nullptr, 0, nullptr, "Ingresa un número válido."},
        {"-", nullptr, nullptr, 0, nullptr, "Ingresa un número válido."},
        {"9223372036854775807", nullptr, nullptr, 0, 9223372036854775807LL, ""},
        {"-9223372036854775808.7", nullptr, nullptr, 0, (-9223372036854775807LL - 1), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A refused entry has a warning and a null value; an accepted one has an empty warning.
        // The row ending in 808.7 is accepted because the fraction is cut before the int64 range
        // is tested.
        const auto result = Dialog::evaluate_numeric(c.text, c.min, c.max, c.decimals);
        EXPECT_EQ(result.warning, c.warning);
        EXPECT_EQ(result.value, c.value);
        EXPECT_EQ(result.value.type_name(), c.value.type_name());
    }
    // beyond int64 the whole number stays a whole-valued real
    const auto huge = Dialog::evaluate_numeric("1e20", nullptr, nullptr, 0);
    // 1e20 is above the int64 maximum of about 9.22e18, so converting it to an integer would
    // overflow.
    ASSERT_TRUE(huge.ok());
    EXPECT_TRUE(huge.value.is_number_float());
    EXPECT_EQ(huge.value.get<double>(), 1e20);
}

TEST(VirtualKeyboardAccept, RefusalKeepsTheDialogOpen) {
    KeyboardOptions o = numeric("150");
    o.maximum = 100.0;
    Dialog d(o);
    QString shown;
    // The sink receives title and text in place of the user and is called during try_accept, so
    // the result can be read right after it.
    d.warning_sink = [&](const QString& title, const QString& message) { shown = title + "|" + message; };
    d.show();
    EXPECT_FALSE(d.try_accept());
    EXPECT_EQ(shown, QStringLiteral("Entrada HMI|El valor máximo es 100.0."));
    EXPECT_TRUE(d.isVisible());
    // A refusal must leave no result behind, or a caller could take the rejected 150 as the entry.
    EXPECT_TRUE(d.result_value.is_null());
    // The 9 replaces the refused 150, so the replace state survives a refusal; appended, it would
    // give 1509 and be refused again.
    d.press_key("9");
    EXPECT_TRUE(d.try_accept());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.result_value, 9);
}

TEST(VirtualKeyboardPlacement, CentreOrBottomOfTheArea) {
    const QRect area(0, 0, 800, 600);
    // Centring leaves equal space on both sides: (800 - 430) / 2 = 185 and (600 - 500) / 2 = 50.
    // At the bottom a margin of 12 remains, so y is 600 - 500 - 12 = 88.
    EXPECT_EQ(Dialog::place_on_area({430, 500}, area, "auto"), QRect(185, 50, 430, 500));
    EXPECT_EQ(Dialog::place_on_area({430, 500}, area, "center"), QRect(185, 50, 430, 500));
    EXPECT_EQ(Dialog::place_on_area({430, 500}, area, "bottom"), QRect(185, 88, 430, 500));
    // A dialog larger than the area shrinks to the area less 12 on each side, giving 776 by 576.
    EXPECT_EQ(Dialog::place_on_area({1316, 658}, area, "auto"), QRect(12, 12, 776, 576));
    // The area's own origin is added, as on a second monitor: x is 100 + 200 = 300 and y is 50 +
    // 600 - 300 - 12 = 338.
    EXPECT_EQ(Dialog::place_on_area({400, 300}, QRect(100, 50, 800, 600), "bottom"), QRect(300, 338, 400, 300));
    // shown on the offscreen monitor the dialog lands on the same spot
    Dialog d(numeric());
    d.show();
    // Pending events are handled first, so that a move or resize requested while showing has taken
    // effect before it is measured.
    QApplication::processEvents();
    const QRect available = d.screen()->availableGeometry();
    const QRect placed = Dialog::place_on_area({430, 500}, available, "auto");
    EXPECT_EQ(d.pos(), placed.topLeft());  // the frame goes there
    EXPECT_EQ(d.size(), placed.size());
}

TEST(VirtualKeyboardEntry, ModalFunctionsReturnTheirPairs) {
    // The timer has to be set before the call below, which blocks until the dialog closes. It
    // fires inside the dialog's own event loop, where the dialog is the active modal widget.
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->editor()->text(), "12.5");
        d->press_key("7");
        d->try_accept();
    });
    const auto accepted = edit_numeric(nullptr, "Valor", 12.5, 0, 100, 1);
    // The 7 replaces the initial 12.5, and with 1 decimal the result is the real 7.0; the flag
    // reports that the entry was accepted.
    EXPECT_EQ(accepted, (std::pair<Json, bool>(7.0, true)));
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget())) d->press_key("Cancelar");
    });
    const auto rejected = edit_text(nullptr, "Texto", "abc", 5);
    // Cancelling returns the initial text with false, so a caller that ignores the flag keeps the
    // old value.
    EXPECT_EQ(rejected, (std::pair<Json, bool>("abc", false)));
}

TEST(VirtualKeyboardSnapshots, BothKeyboardsAtThreeScales) {
    for (int percent : {60, 100, 140}) {
        const Json settings = {{"virtual_keyboard_scale_percent", percent}};
        // A value, a title and one decimal are set so that the picture shows a filled keypad. The
        // settings must be in place before the dialog is built from them.
        KeyboardOptions n = numeric("12.5", 1);
        n.settings = settings;
        n.title = "Ingresar valor";
        Dialog keypad(n);  // drawn at its own size, not shrunk to the offscreen monitor
        // The percentage is part of the picture's name, for example keyboard_numeric_60, so the
        // scales do not overwrite one another.
        EXPECT_TRUE(test::save_snapshot(&keypad, QStringLiteral("keyboard_numeric_%1").arg(percent)));
        KeyboardOptions a = alpha(settings);
        a.value = "Bomba 1";
        a.title = "Ingresar texto";
        Dialog keyboard(a);
        EXPECT_TRUE(test::save_snapshot(&keyboard, QStringLiteral("keyboard_alpha_%1").arg(percent)));
    }
}

}  // namespace
}  // namespace orva
