// The release self-test's checks of the built-in industrial image library: the catalogue's
// size, every referenced picture present and a sound PNG, enough pictures and thumbnails,
// and the combined gallery offering static, two-state and multistate built-in rows.
#pragma once
#include <string>

#include "core/base/json.h"

namespace orva {

inline constexpr int LIBRARY_MIN_ITEMS = 180;
inline constexpr int LIBRARY_MIN_PNG = 300;
inline constexpr int LIBRARY_MIN_THUMBS = 60;

// At least 33 bytes, the PNG signature, "IHDR" at bytes 12..15 and a width and height above 0.
bool is_sound_png(const std::string& path);

// {status "PASS"/"FAIL", items, png, thumbs, missing [...], invalid_png [...]} for the
// library below the application folder, plus `error` ("Kind: message") when reading failed.
Json check_industrial_library();

// Whether a gallery index holds at least 180 built-in (locked) rows using the state modes
// 1, 2 and 4 (missing or 0 counting as 1); the user's rows count for nothing. PNG files
// are counted by a ".png" ending in any case.
bool gallery_static_2state_multistate(const Json& index);

}  // namespace orva
