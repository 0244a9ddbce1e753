// Object dynamics record: the defaults, the normaliser's per-field repairs (bounds, fallbacks,
// lists, states, malformed entries), its whole output over 10,000 random records and 10,000
// studio-shaped ones against digests recorded from the first implementation, and each
// evaluation function on its edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/base/digest.h"

#include "core/base/json.h"
#include "stage5/model/dynamics_model.h"

namespace orva {
namespace {

// Feeds stored records to the normaliser and checks what comes back, then calls the evaluation
// functions directly with literal values. This helper wraps a few fields in a single section, so
// whatever else the result holds was filled in by the normaliser. Hand-written tables cover single
// repairs, while a seeded generator produces odd records whose outputs are hashed together and
// compared with one digest. The generator must stay deterministic for that: its seed, its value
// pool and the order of its random draws all feed into the digests.
Json normalized_with(const char* section, Json fields) {
    return normalize_dynamics(Json{{section, std::move(fields)}});
}

TEST(DynamicsModelDefaults, NullGivesTenDisabledSectionsInOrder) {
    const Json d = normalize_dynamics(nullptr);
    ASSERT_EQ(d.size(), 10u);
    std::size_t i = 0;
    for (const auto& [name, section] : d.items()) {
        SCOPED_TRACE(name);
        // Pairing by position checks the order of the sections as well as their names.
        EXPECT_EQ(name, DYNAMICS_SECTIONS[i++]);
        EXPECT_EQ(section["enabled"], false);
        EXPECT_EQ(section["tag"], "");
    }
    const Json& states = d["image_multistate"]["states"];
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[3], (Json{{"value", 3}, {"label", "FAULT"}, {"image_b64", ""}, {"image_name", ""}}));
    EXPECT_EQ(d["blink"]["period_ms"], 800);
    // Checked by type because an integer 100 would compare equal to 100.0.
    EXPECT_TRUE(d["move"]["x_to"].is_number_float());
    // A missing record and an explicit copy of the defaults have to end up as the same result.
    EXPECT_EQ(d, normalize_dynamics(default_dynamics()));
    EXPECT_EQ(d["image_state"]["target"], "object");  // added by the normaliser
    EXPECT_FALSE(DEFAULT_DYNAMICS()["image_state"].contains("target"));
}

TEST(DynamicsModelDefaults, DefaultCopiesAreIndependent) {
    Json a = default_dynamics();
    // Editing one copy must not reach the next one; with shared storage the following call would
    // return 5.0 instead of 100.0.
    a["move"]["x_to"] = 5.0;
    EXPECT_EQ(default_dynamics()["move"]["x_to"], 100.0);
}

TEST(DynamicsModelNormalize, FieldRepairs) {
    // Numbers outside a range move to the nearest bound (period 20 gives 100, 70000 gives 60000),
    // fractions are cut rather than rounded (799.9 gives 799), and unusable text takes a fallback
    // (period "x" gives 800). Flags follow truthiness, not meaning: the non-empty text "false"
    // turns into true, while 0 and an empty array turn into false.
    const struct { const char* section; Json stored; const char* field; Json expected; } cases[] = {
        {"blink", {{"period_ms", 20}}, "period_ms", 100},
        {"blink", {{"duty_percent", 0}}, "duty_percent", 1},
        {"blink", {{"period_ms", 70000}}, "period_ms", 60000},
        {"blink", {{"duty_percent", 150}}, "duty_percent", 99},
        {"blink", {{"period_ms", 799.9}}, "period_ms", 799},
        {"blink", {{"period_ms", "x"}}, "period_ms", 800},
        {"blink", {{"duty_percent", "nan"}}, "duty_percent", 50},
        {"outline", {{"width_from", 25}}, "width_from", 20.0},
        {"outline", {{"width_to", -3}}, "width_to", 0.0},
        {"outline", {{"width_to", "bad"}}, "width_to", 1.0},
        {"size", {{"width_from", 0}}, "width_from", 1.0},
        {"size", {{"height_to", "inf"}}, "height_to", 1.0},
        {"general", {{"opacity_to", 150}}, "opacity_to", 100.0},
        {"general", {{"opacity_to", "x"}}, "opacity_to", 0.0},
        {"general", {{"rotation_from", "12.5"}}, "rotation_from", 12.5},
        {"move", {{"x_from", nullptr}}, "x_from", 0.0},
        {"move", {{"source_max", "x"}}, "source_max", 100.0},
        {"level", {{"direction", " Top_To_Bottom "}}, "direction", "top_to_bottom"},
        {"level", {{"direction", "diagonal"}}, "direction", "bottom_to_top"},
        {"visibility", {{"operator", "nonzero"}}, "operator", "NONZERO"},
        {"visibility", {{"operator", "=~"}}, "operator", "=="},
        {"blink", {{"target", "CONTENT"}}, "target", "content"},
        {"blink", {{"target", "all"}}, "target", "object"},
        {"fill", {{"color_to", "red"}}, "color_to", "#2d84c6"},
        {"fill", {{"color_from", " #ABCDEF "}}, "color_from", "#abcdef"},
        {"fill", {{"color_from", "#abc"}}, "color_from", "#2d84c6"},
        {"fill", {{"interpolate", "false"}}, "interpolate", true},
        {"fill", {{"interpolate", 0}}, "interpolate", false},
        {"visibility", {{"enabled", "false"}}, "enabled", true},
        {"visibility", {{"enabled", Json::array()}}, "enabled", false},
        {"visibility", {{"tag", "  T1 "}}, "tag", "T1"},
        {"visibility", {{"value", "RUN"}}, "value", "RUN"},
        {"image_state", {{"true_image_b64", nullptr}}, "true_image_b64", ""},
        {"general", {{"text_format", 5}}, "text_format", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "." + c.field + " = " + compact_json(c.stored));
        const Json d = normalized_with(c.section, c.stored);
        EXPECT_EQ(d[c.section][c.field], c.expected);
        EXPECT_EQ(d[c.section][c.field].type_name(), c.expected.type_name());
    }
}

TEST(DynamicsModelNormalize, StatesAndExtras) {
    Json states = Json::array();
    for (int i = 0; i < 20; ++i) states.push_back({{"value", i}});
    // Twenty entries go in and sixteen come out: the list is capped, not rejected.
    EXPECT_EQ(normalized_with("image_multistate", {{"states", states}})["image_multistate"]["states"].size(), 16u);
    // One entry per repair, and the position matters, because an entry without a usable value
    // takes its own index.
    const Json d = normalized_with("image_multistate",
                                   {{"states", Json::array({Json{{"value", "5"}}, Json{{"value", 2.5}},
                                                            Json{{"value", " RUN "}}, Json{{"value", nullptr}},
                                                            Json{{"value", 2.0}, {"extra", 1}}, Json(7),
                                                            Json{{"label", "X"}, {"image_b64", nullptr}}})}});
    const Json& s = d["image_multistate"]["states"];
    EXPECT_EQ(s[0]["value"], 5);
    // Numeric text becomes a real number, so the type is checked along with the value.
    EXPECT_TRUE(s[0]["value"].is_number_integer());
    EXPECT_EQ(s[1]["value"], 2.5);
    EXPECT_EQ(s[1]["label"], "2.5");
    EXPECT_EQ(s[2]["value"], "RUN");
    // A null value yields the index as text, "3", whereas an entry with no value at all, such as
    // the last one, yields the index as a number.
    EXPECT_EQ(s[3]["value"], "3");
    EXPECT_EQ(s[4]["value"], 2);
    // The missing label is derived from the cleaned value: 2.0 is labelled "2", not "2.0".
    EXPECT_EQ(s[4]["label"], "2");
    EXPECT_FALSE(s[4].contains("extra"));
    EXPECT_EQ(s[5]["value"], 5);  // a non-record entry counts as empty: its index
    EXPECT_EQ(s[6]["value"], 6);
    EXPECT_EQ(s[6]["label"], "X");
    EXPECT_EQ(s[6]["image_b64"], "");
    // A list that is present but empty, or null, stays empty; the four default states appear only
    // when the section is not stored.
    EXPECT_TRUE(normalized_with("image_multistate", {{"states", Json::array()}})["image_multistate"]["states"].empty());
    EXPECT_TRUE(normalized_with("image_multistate", {{"states", nullptr}})["image_multistate"]["states"].empty());
    // fields the defaults lack survive; unknown sections are dropped
    const Json e = normalize_dynamics({{"move", {{"custom", "x"}}}, {"bogus", {{"enabled", true}}}});
    EXPECT_EQ(e["move"]["custom"], "x");
    EXPECT_FALSE(e.contains("bogus"));
    // Only "custom" was stored, yet "enabled" leads: the defaults' keys come before extras. This
    // also relies on objects keeping insertion order, since sorted keys would put "custom" first.
    EXPECT_EQ(e["move"].begin().key(), "enabled");
}

TEST(DynamicsModelNormalize, MalformedInputNeverThrows) {
    // The damage sits at each level in turn: the whole record, one section, and the state list
    // inside a section.
    for (const Json& bad : {Json(5), Json("text"), Json::array({1, 2}), Json{{"move", 5}}, Json{{"blink", "x"}},
                            Json{{"image_multistate", {{"states", "abc"}}}}, Json{{"size", Json::array()}}}) {
        SCOPED_TRACE(compact_json(bad));
        Json d;
        EXPECT_NO_THROW(d = normalize_dynamics(bad));
        EXPECT_EQ(d.size(), 10u);
        // Holds even where "move" itself was the number 5: an unusable section falls back to its
        // defaults.
        EXPECT_EQ(d["move"]["x_to"], 100.0);
    }
}

// Records of every shape the studio, old files or hand edits may hold: sections present or
// not, objects or not, known keys and extras in any order, values of every kind.
class RandomDynamics {
public:
    // The standard fixes the output sequence of mt19937_64 for a given seed, so the same records
    // arise with every standard library.
    explicit RandomDynamics(std::uint64_t seed) : rng_(seed) {}

    Json record() {
        // About one record in twenty is a bare pool value instead of an object built from
        // sections.
        if (pick(20) == 0) return value();
        Json record = Json::object();
        std::vector<std::string> names(DYNAMICS_SECTIONS.begin(), DYNAMICS_SECTIONS.end());
        names.push_back("unknown_section");
        shuffle(names);
        for (const std::string& name : names) {
            if (pick(4) == 0) continue;
            // Of the sections that are kept, one in eight holds a pool value in place of its
            // fields.
            record[name] = pick(8) == 0 ? value() : section(name);
        }
        return record;
    }

    // The studio's own form: every section with the defaults' keys in their order, some
    // values changed (to any kind, or to the same number of the other kind).
    Json studio_record() {
        // Works on a copy of the defaults; replacing values in place keeps the keys and their
        // order.
        Json record = DEFAULT_DYNAMICS();
        for (auto& section : record.items()) {
            if (pick(4) == 0) continue;
            for (auto& entry : section.value().items()) {
                if (pick(3) != 0) continue;
                Json& v = entry.value();
                // Switches the number kind, for example 100.0 to integer 100. The extra draw
                // happens only when the type test passes, so reordering these conditions would
                // change every later record of the run.
                if (v.is_number_float() && pick(3) == 0) v = static_cast<std::int64_t>(v.get<double>());
                else if (v.is_number_integer() && pick(3) == 0) v = static_cast<double>(v.get<std::int64_t>());
                else v = entry.key() == "states" && pick(2) == 0 ? states() : value();
            }
        }
        return record;
    }

private:
    // n must not be zero. Plain modulo is used because the results of the standard distributions
    // differ between libraries, which would break the recorded digests.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    template <typename T>
    void shuffle(std::vector<T>& items) {
        // Fisher-Yates from the back: slot i-1 swaps with one of the first i slots. Lists of zero
        // or one item make no draw. std::shuffle would not do, as its use of the generator is not
        // fixed by the standard.
        for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[pick(i)]);
    }

    Json value() {
        // Parsed once and then indexed at random, so adding, removing or moving an entry changes
        // the generated records. NaN and Infinity are not standard JSON; parse_json has to accept
        // them here. 18446744073709551615 is the largest unsigned 64-bit value and does not fit a
        // signed one.
        static const Json pool = parse_json(R"([null, true, false, 0, 1, -3, 2, 650, 1500, 100000, -0.0, 0.5,
            12.75, 1e300, -1e300, NaN, Infinity, -Infinity, 18446744073709551615, -9223372036854775808,
            "", " ", "1", "0", "false", "True", " Linea.Motor ", "#ABCDEF", "#12345g", "#2d84c6", "2d84c6",
            "abc", " content ", "CONTENT", "object", ">=", " nonzero ", "<>", "true", "top_to_bottom",
            " LEFT_TO_RIGHT ", "12.5", " 7 ", "nan", "inf", "1e3", "ß", "Ünïcode", "{value} rpm", [], [1, 2],
            {}, {"a": 1}])");
        return pool[pick(pool.size())];
    }

    Json states() {
        Json list = Json::array();
        // Gives 0 to 20 entries, so some lists go beyond the sixteen that the normaliser keeps.
        const std::size_t n = pick(21);
        static const char* const keys[] = {"value", "label", "image_b64", "image_name", "extra"};
        for (std::size_t i = 0; i < n; ++i) {
            if (pick(6) == 0) {
                list.push_back(value());
                continue;
            }
            Json state = Json::object();
            for (const char* key : keys)
                if (pick(3) != 0) state[key] = value();
            list.push_back(std::move(state));
        }
        return list;
    }

    Json section(const std::string& name) {
        std::vector<std::string> keys;
        // One branch is a temporary, so the whole expression is one, and the const reference keeps
        // it alive until the function returns. "unknown_section" has no defaults and gets its keys
        // only from the extras below.
        const Json& defaults = DEFAULT_DYNAMICS().contains(name) ? DEFAULT_DYNAMICS()[name] : Json::object();
        for (const auto& entry : defaults.items())
            if (pick(3) != 0) keys.push_back(entry.key());
        // Mostly keys that have a meaning in some other section. The draw comes before the
        // duplicate test, so the number of draws does not depend on which keys are already
        // present.
        for (const char* extra : {"target", "operator", "extra", "zz_note", "source_min", "states"})
            if (pick(5) == 0 && std::find(keys.begin(), keys.end(), extra) == keys.end()) keys.push_back(extra);
        if (pick(2) == 0) shuffle(keys);
        Json out = Json::object();
        // A "states" key gets a proper list three times in four, otherwise a pool value.
        for (const std::string& key : keys) out[key] = key == "states" && pick(4) != 0 ? states() : value();
        return out;
    }

    std::mt19937_64 rng_;
};

TEST(DynamicsModelNormalize, RandomRecordsGiveTheRecordedOutput) {
    RandomDynamics random(20261227);
    Sha256 digest;
    for (int i = 0; i < 10000; ++i) {
        const Json out = normalize_dynamics(random.record());
        // The newline marks where one record ends, so text cannot shift between neighbouring
        // records without changing the hash.
        digest.update(write_json(out) + "\n");
    }
    // One digest covers all the outputs: a mismatch shows that something changed, not which
    // record. A change to the generator moves it just as a change to the normaliser does.
    EXPECT_EQ(digest.hex(), "4b5d9b8b6419db64cc369a1b031b2ec82e040da75e12df38118efd4d79ce8daf");
}

TEST(DynamicsModelNormalize, StudioShapedRecordsGiveTheRecordedOutput) {
    // A different seed from the test above, so the two runs draw different sequences.
    RandomDynamics random(20261228);
    Sha256 digest;
    for (int i = 0; i < 10000; ++i) {
        const Json out = normalize_dynamics(random.studio_record());
        digest.update(write_json(out) + "\n");
    }
    EXPECT_EQ(digest.hex(), "abbc22be63e59406a34799d3cd5abc347836ce453ad2e1d554f2a02e577d3f8e");
}

TEST(DynamicsModelEval, Ratio) {
    // A reversed range works: 25 in 100..0 is (25-100)/(0-100) = 0.75. A span of 1e-13 counts as
    // zero and gives 0, where dividing and clamping would have given 1.
    const struct { Json v, lo, hi; double out; } cases[] = {
        {50, 0, 100, 0.5}, {150, 0, 100, 1.0}, {-5, 0, 100, 0.0}, {7, 10, 10, 0.0},
        {25, 100, 0, 0.75}, {"abc", 0, 100, 0.0}, {"50", "0", "100", 0.5}, {true, 0, 2, 0.5},
        {nullptr, 0, 100, 0.0}, {50, 0, 1e-13, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(compact_json(c.v) + " in " + compact_json(c.lo) + ".." + compact_json(c.hi));
        EXPECT_DOUBLE_EQ(ratio(c.v, c.lo, c.hi), c.out);
        EXPECT_DOUBLE_EQ(dynamic_ratio(c.v, c.lo, c.hi), c.out);
    }
}

TEST(DynamicsModelEval, ColoursRoundHalfToEven) {
    EXPECT_EQ(interpolate_color("#000000", "#ffffff", 0.5), "#808080");  // 127.5 -> 128
    EXPECT_EQ(interpolate_color("#000000", "#010101", 0.5), "#000000");  // 0.5 -> 0
    EXPECT_EQ(interpolate_color("#000000", "#030303", 0.5), "#020202");  // 1.5 -> 2
    // Ratios outside 0..1 are clamped to the nearer end colour, also in the next line.
    EXPECT_EQ(interpolate_color("#000000", "#FFFFFF", 2), "#ffffff");
    EXPECT_EQ(interpolate_color("#102030", "#405060", -1), "#102030");
    // An invalid colour is replaced by the default #2d84c6, which here equals the other end, so
    // the ratio makes no difference.
    EXPECT_EQ(interpolate_color("bad", "#2d84c6", 0.3), "#2d84c6");
    EXPECT_EQ(normalize_color(nullptr), "#2d84c6");
    // Unlike the colour mix, lerp does not clamp: 10 + (20-10)*1.5 = 25.
    EXPECT_DOUBLE_EQ(lerp(10, 20, 1.5), 25.0);
}

TEST(DynamicsModelEval, LevelGeometry) {
    // In a 100 x 50 area a ratio of 0.25 fills 12.5 of the height. Filling from the bottom puts
    // the top edge at 50-12.5 = 37.5; filling from the right puts the left edge at 100-25 = 75.
    // Unknown or null directions act as bottom_to_top, and unusable ratios give an empty bar at
    // the bottom edge.
    const struct { Json ratio; Json direction; LevelRect out; } cases[] = {
        {0.25, "bottom_to_top", {0, 37.5, 100, 12.5}},
        {0.25, "top_to_bottom", {0, 0, 100, 12.5}},
        {0.25, "left_to_right", {0, 0, 25, 50}},
        {0.25, "right_to_left", {75, 0, 25, 50}},
        {0.25, " Right_To_Left ", {75, 0, 25, 50}},
        {0.25, "sideways", {0, 37.5, 100, 12.5}},
        {0.25, nullptr, {0, 37.5, 100, 12.5}},
        {"x", "bottom_to_top", {0, 50, 100, 0}},
        {"nan", "bottom_to_top", {0, 50, 100, 0}},
        {2, "left_to_right", {0, 0, 100, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(compact_json(c.ratio) + " " + compact_json(c.direction));
        const LevelRect r = level_geometry(100, 50, c.ratio, c.direction);
        EXPECT_DOUBLE_EQ(r.x, c.out.x);
        EXPECT_DOUBLE_EQ(r.y, c.out.y);
        EXPECT_DOUBLE_EQ(r.width, c.out.width);
        EXPECT_DOUBLE_EQ(r.height, c.out.height);
    }
    // Text as width and a negative height both become 0; the direction is left to its default
    // argument.
    const LevelRect bad = level_geometry("w", -5, 0.5);
    EXPECT_EQ(bad.width, 0.0);
    EXPECT_EQ(bad.height, 0.0);
}

TEST(DynamicsModelEval, Conditions) {
    // Numeric text compares as numbers: "10" > "9" holds, though as text it would not. "abc" > 1
    // falls back to text order. An empty or null operator means "==", but an unknown one is false.
    // "nan" is read as a number, hence unequal to itself. "0.0" satisfies both TRUE and ZERO,
    // since TRUE judges the text and ZERO the number.
    const struct { Json actual; Json op; Json expected; bool out; } cases[] = {
        {"ON", "TRUE", 1, true},
        {"0.0", "TRUE", 1, true},
        {"off", "TRUE", 1, false},
        {"0.0", "ZERO", 1, true},
        {"abc", "ZERO", 1, false},
        {"", "ZERO", 1, true},
        {"5", "nonzero", 1, true},
        {"abc", "NONZERO", 1, true},
        {"10", ">", "9", true},
        {"abc", ">", 1, true},
        {1, "==", 1.0, true},
        {true, "==", 1, true},
        {"RUN", "==", "RUN", true},
        {"run", "==", "RUN", false},
        {2, "!=", 2, false},
        {3, "<=", 3, true},
        {2, ">=", 3, false},
        {1, "", 1, true},
        {1, nullptr, 1, true},
        {1, "~", 1, false},
        {0, "FALSE", 1, true},
        {"nan", "==", "nan", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(compact_json(c.actual) + " " + compact_json(c.op) + " " + compact_json(c.expected));
        EXPECT_EQ(condition_met(c.actual, c.op, c.expected), c.out);
    }
    EXPECT_TRUE(condition_met(1, "=="));  // expected defaults to 1
}

TEST(DynamicsModelEval, MultistateSelection) {
    // Kept in a local because the function returns a pointer into the list it was given, which
    // must outlive that pointer.
    const Json states = default_dynamics()["image_multistate"]["states"];
    // Numbers match within a small tolerance; 1.01 below is too far from 1 and gets the first
    // state, as does a value without a match.
    EXPECT_EQ(select_multistate_state(1.0000000001, states), &states[1]);
    EXPECT_EQ(select_multistate_state("RUN", states), &states[0]);
    EXPECT_EQ(select_multistate_state(" 3 ", states), &states[3]);
    EXPECT_EQ(select_multistate_state(1.01, states), &states[0]);
    // The first-state fallback needs a state to exist, so an empty list gives a null pointer.
    EXPECT_EQ(select_multistate_state(1, Json::array()), nullptr);
    const Json texts = Json::array({Json{{"value", "A"}}, Json{{"value", "RUN"}}});
    EXPECT_EQ(select_multistate_state(" RUN", texts), &texts[1]);
}

TEST(DynamicsModelEval, DynamicText) {
    EXPECT_EQ(format_dynamic_text("Nivel {value:.1f} %", 42), "Nivel 42.0 %");
    // When the value does not suit the format, the template comes back unchanged instead of partly
    // filled.
    EXPECT_EQ(format_dynamic_text("Nivel {value:.1f} %", "abc"), "Nivel {value:.1f} %");
    EXPECT_EQ(format_dynamic_text("{value} y {x}", 5), "5 y {x}");
    EXPECT_EQ(format_dynamic_text("{value}", 12.0), "12.0");
    EXPECT_EQ(format_dynamic_text("{value}", true), "True");
    EXPECT_EQ(format_dynamic_text("V={value:>99999}", 5), "V={value:>99999}");  // width cap
    EXPECT_EQ(format_dynamic_text("{value} {", 5), "5 {");
    // No template means no text at all, which the caller can tell apart from an empty string.
    EXPECT_FALSE(format_dynamic_text("", 5).has_value());
    EXPECT_FALSE(format_dynamic_text(nullptr, 5).has_value());
}

TEST(DynamicsModelEval, Conversions) {
    // _finite swaps infinity for the fallback, while _to_number below passes it through; callers
    // of the latter have to expect non-finite results.
    EXPECT_EQ(_finite("inf", 3.0), 3.0);
    EXPECT_EQ(_finite(" 2.5 ", 3.0), 2.5);
    EXPECT_EQ(_finite(true, 3.0), 1.0);
    EXPECT_TRUE(std::isinf(*_to_number("-inf")));
    EXPECT_FALSE(_to_number("abc").has_value());
    EXPECT_FALSE(_to_number(nullptr).has_value());
    // Text is judged by its wording, not its number: "0.0" counts as true, although "Reset" with
    // blanks around it counts as false.
    EXPECT_TRUE(_truthy("0.0"));
    EXPECT_FALSE(_truthy(" Reset "));
}

}  // namespace
}  // namespace orva
