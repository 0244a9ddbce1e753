// Browse and the S7-200 memory scanner of the S7 driver.
//
// Browse: a fixed tree of example addresses per area, plus one node per data block that
// the CPU lists (block list of type DB).
//
// Scanner (read only, every read through read_resilient):
//   prepare  one byte at the start, one reconnect after a lost link;
//   probe    whole chunks front to back, then a bisection inside the first chunk that
//            fails: the end of the readable bytes;
//   scan     2..20 samples of the range, then candidates: bits (V and M only) and, at
//            every even offset, the word and the double word, big-endian as the codec
//            reads them. Activity CAMBIA (changed between samples, score 100), NO CERO
//            (never changed but not zero, 20), SIN ACTIVIDAD (0, listed with show_all).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "comm/drivers/s7_driver.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"

namespace orva {

namespace {

// S7 addresses a byte with a 21-bit offset (3-byte bit address): no area goes beyond.
constexpr std::int64_t kS7AddressSpace = std::int64_t{1} << 21;
// Upper end of a probe, whatever max_end asks for. probe_memory_limit still tries one byte when
// the start itself lies at or above this value.
constexpr std::int64_t kProbeLimit = 65536;
// Caps the block numbers requested from the CPU for the tree, however large max_nodes is.
constexpr int kBrowseMaxBlocks = 2000;

// Field order is that of S7ScanArea. The empty bit_letter of AI and AQ switches off their bit
// candidates in scan_memory, and the last flag is passed to read_resilient as fallback_allowed, so
// V alone may use the extra full reconnect.
const S7ScanArea kAreas[] = {
    {"V", "V memory S7-200", "V", "VW", "VD", true, true},
    {"M", "Memoria M", "M", "MW", "MD", true, false},
    {"AI", "Entradas analógicas AI", "", "AIW", "AID", false, false},
    {"AQ", "Salidas analógicas AQ", "", "AQW", "AQD", true, false},
};

// Expects an upper-cased code, since the table is compared exactly; the callers here run to_upper
// first. message_head lets the scan and the probe word the same refusal differently.
const S7ScanArea& area_or_throw(const std::string& code, const char* message_head) {
    const S7ScanArea* a = s7_scan_area(code);
    if (!a) throw InvalidValueError(std::string(message_head) + code + ".");
    return *a;
}

BrowseItem group(std::string name, std::string path, Json metadata = Json::object()) {
    return BrowseItem(std::move(name), "", "OBJECT", false, std::move(path), {}, std::move(metadata));
}

BrowseItem leaf(std::string name, std::string address, std::string type, bool writable, std::string path,
                Json metadata = Json::object()) {
    return BrowseItem(std::move(name), std::move(address), std::move(type), writable, std::move(path), {},
                      std::move(metadata));
}

// Builds the value from the most significant byte down, so the result does not depend on the
// host's byte order: bytes 01 02 with width 2 give 0x0102 = 258. The caller must make sure that at
// + width stays inside the buffer and that width is at most 4.
std::uint32_t be(const S7Bytes& bytes, std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | bytes[at + i];
    return v;
}

const char* activity_of(bool changed, bool nonzero) {
    return changed ? S7_ACTIVITY_CHANGED : nonzero ? S7_ACTIVITY_NONZERO : S7_ACTIVITY_NONE;
}

int score_of(bool changed, bool nonzero) { return changed ? 100 : nonzero ? 20 : 0; }

// A value that changed was nonzero in at least one sample. With include_changed off it is
// therefore still listed as long as include_nonzero is on; show_all overrides both filters.
bool listed(const S7ScanOptions& o, bool changed, bool nonzero) {
    return o.show_all || (o.include_changed && changed) || (o.include_nonzero && nonzero);
}

// The braces build a two-character string from the high and the low half of the byte, so 0x0A
// gives "0A" and the leading zero is kept.
std::string hex_pair(std::uint8_t b) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 0xF]};
}

}  // namespace

// The result points into the constant table, so it stays valid for the whole run and nobody frees
// it.
const S7ScanArea* s7_scan_area(const std::string& code) {
    for (const S7ScanArea& a : kAreas) {
        if (code == a.code) return &a;
    }
    return nullptr;
}

// Maps a scanner area to the S7 area that read_raw knows: V is DB1, AI the inputs, AQ the outputs.
// The V flag matters later, because read_resilient allows its extra reconnect only for templates
// that carry it. The byte offset is just a default; the scan and the probe pass an explicit start
// with each read.
S7Address s7_scan_template(const S7ScanArea& area, int byte_offset) {
    S7Address t;
    t.byte_offset = byte_offset;
    t.data_type = "BYTE";
    const std::string code = area.code;
    if (code == "V") {
        t.area = "DB";
        t.db_number = 1;
        t.s7_200_v_memory = true;
        t.original = "VB" + int_text(byte_offset);
    } else if (code == "M") {
        t.area = "M";
        t.original = "MB" + int_text(byte_offset);
    } else if (code == "AI") {
        t.area = "I";
        t.writable = false;
        t.original = "AIB" + int_text(byte_offset);
    } else {
        t.area = "Q";
        t.original = "AQB" + int_text(byte_offset);
    }
    return t;
}

// Filters out double words that are evidently not floats. The bits 0x42C80000 read as 100.0 and
// pass, while the integer 1 read as a float is about 1.4e-45 and is dropped. Negative zero also
// passes, since it compares equal to 0.0.
bool s7_real_plausible(double value) {
    if (!std::isfinite(value)) return false;
    const double m = std::fabs(value);
    return value == 0.0 || (m >= 1e-30 && m <= 1e12);
}

// ---- browse ----

std::vector<BrowseItem> SiemensS7Driver::browse(const std::string&, int max_nodes, const std::atomic<bool>*) {
    // The node id and the stop flag are not used: the whole tree is built in one call. max_nodes
    // limits only the data block list, so the fixed example addresses are returned even when it is
    // 0.
    BrowseItem root = group("PLC Siemens", "PLC");

    BrowseItem s7200 = group("S7-200 / S7-200 SMART", "PLC/S7-200",
                             Json{{"note", "V-memory se accede como DB1 a nivel S7."}});
    s7200.children.push_back(leaf("V memory · bits", "V0.0:BOOL", "BOOL", true, "PLC/S7-200/V/BOOL"));
    s7200.children.push_back(leaf("V memory · bytes", "VB0:BYTE", "BYTE", true, "PLC/S7-200/V/BYTE"));
    s7200.children.push_back(leaf("V memory · words", "VW0:INT", "INT", true, "PLC/S7-200/V/INT"));
    s7200.children.push_back(leaf("V memory · double / REAL", "VD0:REAL", "REAL", true, "PLC/S7-200/V/REAL"));
    s7200.children.push_back(leaf("Entrada analógica", "AIW0:INT", "INT", false, "PLC/S7-200/AIW"));
    s7200.children.push_back(leaf("Salida analógica", "AQW0:INT", "INT", true, "PLC/S7-200/AQW"));
    root.children.push_back(std::move(s7200));

    BrowseItem areas = group("Áreas S7", "PLC/Áreas");
    areas.children.push_back(leaf("Memoria M", "MW0:INT", "INT", true, "PLC/M"));
    areas.children.push_back(leaf("Entradas", "IW0:INT", "INT", false, "PLC/I"));
    areas.children.push_back(leaf("Salidas", "QW0:INT", "INT", true, "PLC/Q"));
    root.children.push_back(std::move(areas));

    const int wanted = std::min(max_nodes, kBrowseMaxBlocks);
    if (wanted > 0) {
        try {
            // The group is attached to the root only after the list has arrived and its nodes are
            // built, so a failure on the way leaves no half-filled group behind.
            const std::vector<int> blocks = list_data_blocks(wanted);
            BrowseItem dbs = group("Data Blocks detectados", "PLC/DB");
            for (int n : blocks) {
                const std::string name = "DB" + int_text(n);
                dbs.children.push_back(leaf(name, name + ":0:BYTE", "DB", true, "PLC/DB/" + name));
            }
            root.children.push_back(std::move(dbs));
        } catch (const std::exception&) {
            // No session or a CPU that refuses the list: the tree goes without the group.
        }
    }
    std::vector<BrowseItem> out;
    out.push_back(std::move(root));
    return out;
}

// ---- scanner ----

Json SiemensS7Driver::prepare_scan_connection(const std::string& area_in, std::int64_t start) {
    // Tests the link with one byte and repairs it at most once. A refusal of the address is passed
    // on unchanged, because reconnecting would not alter the PLC's answer; only a text with
    // connection-loss words leads to the reconnect.
    const std::string code = to_upper(area_in);
    const S7ScanArea& area = area_or_throw(code, "Área de escaneo no soportada: ");
    if (start < 0 || start >= kS7AddressSpace) throw InvalidValueError("Rango de escaneo inválido.");
    const S7Address templ = s7_scan_template(area, static_cast<int>(start));
    auto answer = [&](bool recovered) {
        Json out = Json::object();
        out["ok"] = true;
        out["profile"] = active_connection_profile();
        out["address"] = start;
        if (recovered) out["recovered"] = true;
        return out;
    };
    try {
        // Reads through read_raw on purpose of size: read_resilient would record a first success
        // of 1 byte as the safe piece size, and every later scan read would then be cut into
        // single bytes.
        const S7Bytes one = read_raw(templ, templ.byte_offset, 1);
        if (one.size() != 1) throw Error("El PLC devolvió una lectura parcial en la prueba de 1 byte.");
        return answer(false);
    } catch (const std::exception& e) {
        if (!s7_is_connection_loss(e.what())) throw;
    }
    reconnect_after_peer_close();
    // This second read has no handler, so a link that fails again right after the reconnect
    // reaches the caller as an error.
    const S7Bytes again = read_raw(templ, templ.byte_offset, 1);
    if (again.size() != 1)
        throw Error("El PLC volvió a entregar una lectura parcial después de reconectar.");
    return answer(true);
}

S7Bytes SiemensS7Driver::scan_read_range(const std::string& area_in, std::int64_t start, std::int64_t end,
                                         std::int64_t chunk_bytes, const S7ScanProgress& progress) {
    // The range is half open: start is read, end is not. The bound on the address space also keeps
    // the later conversions to int free of overflow.
    if (end <= start || start < 0 || end > kS7AddressSpace) throw InvalidValueError("Rango de escaneo inválido.");
    const S7ScanArea& area = area_or_throw(to_upper(area_in), "Área de escaneo no soportada: ");
    const S7Address templ = s7_scan_template(area, static_cast<int>(start));
    // A chunk below 1 byte would never advance.
    const std::int64_t chunk = std::max<std::int64_t>(1, chunk_bytes);
    const std::int64_t total = end - start;
    S7Bytes out;
    out.reserve(static_cast<std::size_t>(total));
    // Reads the pieces in order and appends them, so out[k] is the byte at start + k. With start
    // 0, end 150 and chunk 64 the pieces are 64, 64 and 22 bytes. An exception from a read or from
    // the progress callback drops what was collected.
    for (std::int64_t at = start; at < end;) {
        const int size = static_cast<int>(std::min(chunk, end - at));
        const S7Bytes part = read_resilient(templ, static_cast<int>(at), size, 1, area.extra_reconnect);
        out.insert(out.end(), part.begin(), part.end());
        at += size;
        if (progress) progress(std::min(1.0, static_cast<double>(at - start) / static_cast<double>(total)));
    }
    return out;
}

std::int64_t SiemensS7Driver::probe_memory_limit(const S7ProbeOptions& o) {
    const std::string code = to_upper(o.area);
    // Out-of-range input is clamped rather than refused, and max_end is kept at least one above
    // start, so the search always has a byte to try. The result is an exclusive end: a return
    // value equal to start means that not even the first byte could be read.
    const std::int64_t start = std::max<std::int64_t>(0, std::min(o.start, kS7AddressSpace - 1));
    const std::int64_t max_end = std::max(start + 1, std::min(kProbeLimit, o.max_end));
    const std::int64_t chunk = clamp_int(o.chunk_bytes, 16, 1024);
    const S7ScanArea& area = area_or_throw(code, "Área de sondeo no soportada: ");
    const S7Address templ = s7_scan_template(area, static_cast<int>(start));

    // Whether `size` bytes at `at` can be read; only an abort or the progress callback stop
    // the search.
    auto readable = [&](std::int64_t at, std::int64_t size) {
        try {
            const S7Bytes got = read_resilient(templ, static_cast<int>(at), static_cast<int>(size), 1,
                                               area.extra_reconnect);
            return static_cast<std::int64_t>(got.size()) == size;
        } catch (const std::exception&) {
            // An abort also surfaces as a failed read. Without this check it would count as
            // unreadable memory and the search would report a wrong, shorter limit.
            throw_if_aborted();
            return false;
        }
    };

    std::int64_t cursor = start;
    while (cursor < max_end) {
        const std::int64_t size = std::min(chunk, max_end - cursor);
        if (!readable(cursor, size)) {
            // low is a length known to be readable and high the largest still possible; rounding
            // up makes each pass shrink the gap. With 64 bytes asked and 10 readable the probes
            // are 32, 16, 8, 12, 10 and 11, and low ends at 10. The search relies on the readable
            // bytes forming one run from the cursor.
            std::int64_t low = 0, high = size;
            while (low < high) {
                const std::int64_t probe = (low + high + 1) / 2;
                if (readable(cursor, probe))
                    low = probe;
                else
                    high = probe - 1;
            }
            return cursor + low;
        }
        cursor += size;
        if (o.progress)
            o.progress(std::min(1.0, static_cast<double>(cursor - start) /
                                         static_cast<double>(std::max<std::int64_t>(1, max_end - start))));
    }
    return max_end;
}

std::vector<BrowseItem> SiemensS7Driver::scan_memory(const S7ScanOptions& o) {
    // Works in three stages: shorten the range to what the PLC lets us read, take all samples of
    // it, then compare the samples in memory. No PLC access happens after the last sample, so
    // building the candidates costs no link time.
    const std::string code = to_upper(o.area);
    const std::int64_t start = o.start;
    std::int64_t end = o.end;
    if (end <= start) throw InvalidValueError("El byte final debe ser mayor que el inicial.");
    const std::int64_t chunk = std::max<std::int64_t>(1, o.chunk_bytes);

    if (o.auto_clamp) {
        S7ProbeOptions p;
        p.area = code;
        p.start = start;
        p.max_end = end;
        // Small pieces are used for the probe here; probe_memory_limit then raises anything below
        // 16 to 16, so the effective size is 16 to 64 bytes.
        p.chunk_bytes = clamp_int(chunk, 8, 64);
        const std::int64_t limit = probe_memory_limit(p);
        if (limit <= start)
            throw InvalidValueError("El PLC respondió a la conexión, pero no permitió leer el área " + code +
                                    " desde el byte " + int_text(start) +
                                    ". Revisa el área/rango o el modo de acceso del adaptador.");
        end = std::min(end, limit);
    }
    // At least two samples are needed, as a change can only be seen between two of them.
    const int samples = static_cast<int>(clamp_int(o.samples, 2, 20));
    const std::int64_t interval_ms = clamp_int(o.interval_ms, 50, 5000);

    std::vector<S7Bytes> taken;
    for (int i = 0; i < samples; ++i) {
        // Maps the progress of one sample onto the whole scan: halfway through the second of four
        // samples gives (1 + 0.5) / 4 = 0.375. The callback stays empty when the caller gave none.
        S7ScanProgress part;
        if (o.progress)
            part = [&o, i, samples](double f) { o.progress((static_cast<double>(i) + f) / samples); };
        taken.push_back(scan_read_range(code, start, end, chunk, part));
        if (i + 1 < samples) {
            // pause() returns early on an abort but does not throw, so the check after it is what
            // ends the scan. The interval is added to the time the reads take.
            pause(static_cast<double>(interval_ms) / 1000.0);
            throw_if_aborted();
        }
    }
    // Past the range checks, so the area is one of the table.
    const S7ScanArea& area = *s7_scan_area(code);
    // scan_read_range returns the full range or throws, so the samples all have this length and
    // can be indexed with the same offset.
    const std::size_t length = taken.front().size();
    const S7Bytes& last = taken.back();

    BrowseItem root = BrowseItem(std::string(area.root_label) + " · " + int_text(start) + ".." + int_text(end - 1),
                                 "", "OBJECT", false, "S7Scan/" + code, {},
                                 Json{{"samples", samples}, {"interval_ms", interval_ms}, {"heuristic", true}});
    BrowseItem bits = group(S7_SCAN_BITS_GROUP, "S7Scan/" + code + "/Bits");
    BrowseItem numeric = group(S7_SCAN_NUMERIC_GROUP, "S7Scan/" + code + "/Numeric");
    std::int64_t count = 0;

    // Bits are collected before words and both draw on the same max_candidates. A long list of
    // bits can therefore leave less room, or none, for the numeric part.
    if (o.include_bits && area.bit_letter[0] != '\0') {
        for (std::size_t rel = 0; rel < length && count < o.max_candidates; ++rel) {
            for (int bit = 0; bit < 8 && count < o.max_candidates; ++bit) {
                Json values = Json::array();
                bool changed = false, nonzero = false;
                // The comparison is against the first sample, which is enough: if any two samples
                // differ, at least one of them differs from the first.
                const int first = (taken.front()[rel] >> bit) & 1;
                for (const S7Bytes& s : taken) {
                    const int v = (s[rel] >> bit) & 1;
                    changed = changed || v != first;
                    nonzero = nonzero || v != 0;
                    values.push_back(v);
                }
                if (!listed(o, changed, nonzero)) continue;
                const std::string where = std::string(area.bit_letter) +
                                          int_text(start + static_cast<std::int64_t>(rel)) + "." + int_text(bit);
                const char* activity = activity_of(changed, nonzero);
                Json meta = Json::object();
                meta["activity"] = activity;
                meta["changed"] = changed;
                meta["nonzero"] = nonzero;
                meta["samples"] = values;
                meta["current"] = values.back();
                meta["score"] = score_of(changed, nonzero);
                bits.children.push_back(leaf(where + " · " + activity, where + ":BOOL", "BOOL", area.writable,
                                             where, std::move(meta)));
                ++count;
            }
        }
    }

    // Steps by two bytes counted from start, so a scan that begins at byte 1 lists VW1, VW3 and so
    // on. Double words overlap: VD0 and VD2 share two bytes. One node counts as one candidate
    // although it holds up to five leaves.
    for (std::size_t rel = 0; rel + 2 <= length && count < o.max_candidates; rel += 2) {
        // The last word of the range has no double word. With 6 bytes the offsets 0 and 2 have one
        // and offset 4 has not; its d values stay 0 and so do not affect the flags below.
        const bool has_dword = rel + 4 <= length;
        bool changed = false, nonzero = false;
        const std::uint32_t w0 = be(taken.front(), rel, 2);
        const std::uint32_t d0 = has_dword ? be(taken.front(), rel, 4) : 0;
        for (const S7Bytes& s : taken) {
            const std::uint32_t w = be(s, rel, 2);
            const std::uint32_t d = has_dword ? be(s, rel, 4) : 0;
            // The flags belong to the node as a whole. A change in bytes 2 and 3 of the double
            // word marks the node as changed even if its first word stood still.
            changed = changed || w != w0 || d != d0;
            nonzero = nonzero || w != 0 || d != 0;
        }
        if (!listed(o, changed, nonzero)) continue;
        const std::int64_t absolute = start + static_cast<std::int64_t>(rel);
        const std::string word = area.word_prefix + int_text(absolute);
        const std::string dword = area.dword_prefix + int_text(absolute);
        const char* activity = activity_of(changed, nonzero);
        const std::uint32_t w = be(last, rel, 2);
        // Reinterprets the 16 bits as signed: 0xFFFE is 65534 as WORD and -2 as INT.
        const std::int64_t word_int = static_cast<std::int16_t>(static_cast<std::uint16_t>(w));

        Json meta = Json::object();
        meta["activity"] = activity;
        meta["changed"] = changed;
        meta["nonzero"] = nonzero;
        meta["word_int"] = word_int;
        meta["word_uint"] = w;
        meta["hex"] = hex_pair(last[rel]) + " " + hex_pair(last[rel + 1]);
        meta["score"] = score_of(changed, nonzero);
        // Each leaf gets its own copy of the shared metadata plus its current value and type.
        // Changing `meta` itself would carry one leaf's interpretation over to the next.
        auto leaf_meta = [&meta](const Json& current, const char* interpretation) {
            Json m = meta;
            m["current"] = current;
            m["interpretation"] = interpretation;
            return m;
        };

        BrowseItem node = group(word + " · " + activity, word, meta);
        node.children.push_back(leaf(word + " como INT · " + int_text(word_int), word + ":INT", "INT",
                                     area.writable, word + "_INT", leaf_meta(word_int, "INT")));
        node.children.push_back(leaf(word + " como WORD · " + int_text(w), word + ":WORD", "WORD", area.writable,
                                     word + "_WORD", leaf_meta(w, "WORD")));
        if (has_dword) {
            const std::uint32_t d = be(last, rel, 4);
            const std::int64_t dint = static_cast<std::int32_t>(d);
            node.children.push_back(leaf(dword + " como DINT · " + int_text(dint), dword + ":DINT", "DINT",
                                         area.writable, dword + "_DINT", leaf_meta(dint, "DINT")));
            node.children.push_back(leaf(dword + " como DWORD · " + int_text(d), dword + ":DWORD", "DWORD",
                                         area.writable, dword + "_DWORD", leaf_meta(d, "DWORD")));
            float f = 0;
            // Copies the bit pattern instead of converting the number. `d` is already a host
            // integer put together from big-endian bytes, so no byte swap is needed here.
            std::memcpy(&f, &d, sizeof f);
            const double real = f;
            if (s7_real_plausible(real)) {
                Json m = meta;
                m["current"] = real;
                m["real_plausible"] = true;
                m["real_value"] = real;
                m["interpretation"] = "REAL";
                node.children.push_back(leaf(dword + " como REAL · " + format_general(real, 6), dword + ":REAL", "REAL",
                                             area.writable, dword + "_REAL", std::move(m)));
            }
        }
        numeric.children.push_back(std::move(node));
        ++count;
    }

    // Empty groups are left out, so a root without children means that nothing passed the filters.
    if (!bits.children.empty()) root.children.push_back(std::move(bits));
    if (!numeric.children.empty()) root.children.push_back(std::move(numeric));
    std::vector<BrowseItem> out;
    out.push_back(std::move(root));
    return out;
}

}  // namespace orva
