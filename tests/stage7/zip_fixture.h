// Hand-made ZIP archives for the package reader's tests and benchmarks: every header field
// can lie (names, flags, attributes, sizes, CRC), which libzip's own writer never allows.
// Deflate data comes from libzip (the raw stream of an entry it compressed).
#pragma once
#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "stage7/package_archive.h"

namespace orva::test {

// The CRC-32 that ZIP uses, one table lookup per byte. The usual check value holds: "123456789"
// gives 0xCBF43926.
inline std::uint32_t crc32_of(std::string_view data) {
    // Built once, on the first call, and shared by later ones.
    static const std::vector<std::uint32_t> table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Eight shift steps per entry. For i = 128, seven shifts bring c to 1 and the eighth
            // XORs in the polynomial, so t[128] is 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // The register starts as all ones and is inverted at the end, so empty data gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The raw deflate stream of `content` at level 9.
inline std::string deflate_raw(std::string_view content) {
    // This buffer must outlive the archive handle: the source created below reads from it without
    // copying or freeing it.
    const std::string zipped = write_package_archive({{"x", content}});
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(zipped.data(), zipped.size(), 0, &error);
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!za) throw std::runtime_error("deflate_raw: open");
    zip_stat_t st;
    zip_stat_index(za, 0, 0, &st);
    // ZIP_FL_COMPRESSED returns the stored bytes without inflating them, so the length to read is
    // comp_size, not size.
    zip_file_t* file = zip_fopen_index(za, 0, ZIP_FL_COMPRESSED);
    std::string out(static_cast<std::size_t>(st.comp_size), '\0');
    const zip_int64_t n = zip_fread(file, out.data(), out.size());
    zip_fclose(file);
    zip_discard(za);
    // Catches a short read as well as the -1 that zip_fread returns on error; the handles are
    // already closed by then.
    if (n != static_cast<zip_int64_t>(out.size())) throw std::runtime_error("deflate_raw: read");
    return out;
}

// The writer copies these fields as given and checks none against data, so a test can falsify one
// and leave the others true.
struct RawEntry {
    std::string name;
    std::string data;                     // the stored bytes (deflated for method 8)
    std::uint16_t method = 8;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;               // declared uncompressed size
    std::uint64_t comp_size = 0;          // declared compressed size
    std::uint16_t flags = 0x0800;         // UTF-8 name
    // The upper 16 bits carry the Unix mode, here a regular file with permissions 0644.
    std::uint32_t external = 0100644u << 16;
    bool zip64 = false;                   // sizes in a Zip64 extra field
};

// A deflated entry whose headers tell the truth.
inline RawEntry deflated(std::string name, std::string_view content) {
    RawEntry e;
    e.name = std::move(name);
    e.data = deflate_raw(content);
    // CRC and size describe the content before compression; only comp_size describes the deflate
    // stream.
    e.crc = crc32_of(content);
    e.size = content.size();
    e.comp_size = e.data.size();
    return e;
}

// A stored entry whose headers tell the truth.
inline RawEntry stored(std::string name, std::string_view content) {
    RawEntry e;
    e.name = std::move(name);
    e.data = std::string(content);
    // Method 0 means no compression, so both sizes are equal.
    e.method = 0;
    e.crc = crc32_of(content);
    e.size = content.size();
    e.comp_size = content.size();
    return e;
}

namespace zip_detail {
// ZIP numbers are little-endian: 0x04034b50 is written as the bytes 50 4B 03 04. Bits above the
// low 16 are dropped.
inline void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}
inline std::string zip64_extra(const RawEntry& e) {
    std::string extra;
    put16(extra, 0x0001);
    // The payload is 16 bytes, two 64-bit sizes, with the uncompressed one first; the headers put
    // the compressed one first.
    put16(extra, 16);
    put64(extra, e.size);
    put64(extra, e.comp_size);
    return extra;
}
}  // namespace zip_detail

// Writes each local header and its data while collecting the matching directory records in a
// second buffer, then appends that buffer and the end record.
inline std::string write_raw_zip(const std::vector<RawEntry>& entries) {
    using namespace zip_detail;
    std::string out, directory;
    for (const RawEntry& e : entries) {
        // Taken before the header is written, so the directory record points at the header's first
        // byte.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::string extra = e.zip64 ? zip64_extra(e) : std::string();
        // All ones tells a reader to take the size from the Zip64 extra field. Without zip64, a
        // larger size is cut to its low 32 bits.
        const std::uint32_t size32 = e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.size);
        const std::uint32_t comp32 = e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.comp_size);
        // Version 4.5 is needed for Zip64, 2.0 for deflate.
        const std::uint16_t needed = e.zip64 ? 45 : 20;
        put32(out, 0x04034b50);
        put16(out, needed);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, 0);        // time
        put16(out, 0x5821);   // date 2024-01-01
        put32(out, e.crc);
        put32(out, comp32);
        put32(out, size32);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, static_cast<std::uint32_t>(extra.size()));
        out += e.name;
        out += extra;
        out += e.data;

        put32(directory, 0x02014b50);
        put16(directory, (3u << 8) | needed);  // made by Unix
        put16(directory, needed);
        put16(directory, e.flags);
        put16(directory, e.method);
        put16(directory, 0);
        put16(directory, 0x5821);
        put32(directory, e.crc);
        put32(directory, comp32);
        put32(directory, size32);
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        put16(directory, static_cast<std::uint32_t>(extra.size()));
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, e.external);
        put32(directory, offset);
        directory += e.name;
        directory += extra;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Entries on this disk, then in total. Both are 16-bit fields, so 65536 entries would be
    // written as 0.
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

}  // namespace orva::test
