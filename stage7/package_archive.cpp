// Writing: a plain ZIP (APPNOTE 6.3): per entry a local header (signature 0x04034b50,
// version 20, flags 0x0800 = UTF-8 name, method 8, DOS time and date of the build in UTC,
// CRC-32, compressed and uncompressed size, name, no extra field) followed by the raw
// deflate data; then the central directory (0x02014b50, made by Unix, external attributes
// 0100644 << 16, offset of the local header) and the end record (0x06054b50). No Zip64:
// every size stays far below 4 GiB (a larger entry is refused). Deflate runs at level 9 on
// 2 MiB chunks, up to four at once; each chunk is primed with the 32 KiB before it and all
// but the last end with a sync flush, so the joined chunks form one valid stream.
#include "stage7/package_archive.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "core/base/clock.h"
#include "stage7/package_format.h"

namespace orva {

namespace {

constexpr std::uint64_t kReadChunk = 256 * 1024;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixSymlink = 0120000;
constexpr std::uint64_t kMaxDeflateExpansion = 1032;  // deflate's largest output per input byte

struct ArchiveDiscard {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct FileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscard>;
using EntryFile = std::unique_ptr<zip_file_t, FileClose>;

// The libzip failure in our words where we know it, else libzip's own text.
std::string error_text(zip_error_t* error) {
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP: return "no es un archivo ZIP";
    case ZIP_ER_INCONS: return "archivo ZIP inconsistente";
    case ZIP_ER_EOF: return "fin de archivo inesperado";
    case ZIP_ER_COMPNOTSUPP: return "método de compresión no soportado";
    case ZIP_ER_MEMORY: return "memoria insuficiente";
    default: return zip_error_strerror(error);
    }
}

[[noreturn]] void invalid(const std::string& detail) {
    throw RuntimePackageError("Paquete Runtime inválido: " + detail);
}

struct DirectoryEntry {
    std::string name;
    std::uint64_t size = 0;
};

// Step 3: resources from the directory, before anything is inflated.
std::vector<DirectoryEntry> check_directory(zip_t* za) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0) invalid("directorio ZIP ilegible");
    std::vector<DirectoryEntry> entries;
    entries.reserve(static_cast<std::size_t>(std::min<zip_int64_t>(count, 1024)));
    std::uint64_t total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, i, 0, &st) != 0) invalid(error_text(zip_get_error(za)));
        const std::string name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            throw RuntimePackageError("Entradas ZIP cifradas no permitidas.");
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) == 0 &&
            ((attributes >> 16) & kUnixTypeMask) == kUnixSymlink)
            throw RuntimePackageError("Enlaces simbólicos ZIP no permitidos.");
        const std::uint64_t size = st.size;
        const std::uint64_t compressed = std::max<std::uint64_t>(st.comp_size, 1);
        if (size > MAX_ENTRY_BYTES) throw RuntimePackageError("Entrada demasiado grande: " + name);
        total += size;  // each term is at most MAX_ENTRY_BYTES here: no overflow
        if (total > MAX_TOTAL_UNCOMPRESSED_BYTES)
            throw RuntimePackageError("Contenido descomprimido excede 128 MiB.");
        if (compressed < size && size > MAX_COMPRESSION_RATIO * compressed)
            throw RuntimePackageError("Relación de compresión peligrosa: " + name);
        entries.push_back({name, size});
    }
    return entries;
}

// Step 6 for one entry: inflates at most its declared size plus one byte.
std::string read_entry(zip_t* za, zip_uint64_t index, const DirectoryEntry& entry, std::uint64_t archive_bytes,
                       ArchiveReadStats* stats) {
    EntryFile file(zip_fopen_index(za, index, 0));
    if (!file) invalid(error_text(zip_get_error(za)));
    const std::string damaged = "Entrada ZIP dañada: " + entry.name;
    const std::uint64_t cap = entry.size + 1;
    std::string out;
    // Declared sizes may lie: never reserve more than deflate can expand the whole archive to.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, archive_bytes * kMaxDeflateExpansion)));
    std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, cap)), '\0');
    for (;;) {
        const std::uint64_t want = std::min<std::uint64_t>(chunk.size(), cap - out.size());
        if (want == 0) throw RuntimePackageError(damaged);  // more than declared
        const zip_int64_t n = zip_fread(file.get(), chunk.data(), want);
        if (n < 0) throw RuntimePackageError(damaged);
        if (n == 0) break;
        if (stats) stats->bytes_inflated += static_cast<std::uint64_t>(n);
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    if (out.size() != entry.size) throw RuntimePackageError(damaged);
    return out;
}

// ---- writing ----

constexpr std::uint16_t kZipVersion = 20;        // 2.0: deflate
constexpr std::uint16_t kUtf8NameFlag = 0x0800;  // general-purpose bit 11
constexpr std::size_t kDeflateChunk = 2 * 1024 * 1024;
constexpr std::size_t kDeflateWindow = 32 * 1024;
constexpr unsigned kMaxDeflateThreads = 4;

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

struct Deflated {
    std::string data;
    std::uint32_t crc = 0;
};

// One chunk of a raw deflate stream at level 9, primed with the 32 KiB before it; every
// chunk but the last ends with a sync flush (byte-aligned, not final), so the chunks joined
// in order are one valid stream.
bool deflate_chunk(std::string_view input, std::size_t begin, std::size_t end, std::string& out) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    bool ok = true;
    if (begin > 0) {
        const std::size_t dictionary = std::min(kDeflateWindow, begin);
        ok = deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(input.data() + begin - dictionary),
                                  static_cast<uInt>(dictionary)) == Z_OK;
    }
    const bool last = end == input.size();
    out.resize(deflateBound(&zs, static_cast<uLong>(end - begin)) + 16);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + begin));
    zs.avail_in = static_cast<uInt>(end - begin);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (ok) {
        const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
        ok = (last ? rc == Z_STREAM_END : rc == Z_OK) && zs.avail_in == 0;
    }
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return ok;
}

// Level-9 deflate of a whole entry, its 2 MiB chunks compressed on up to four threads.
// The output depends only on the input (the chunking is fixed), never on the threads.
Deflated deflate_level9(std::string_view input) {
    const std::size_t chunks = std::max<std::size_t>(1, (input.size() + kDeflateChunk - 1) / kDeflateChunk);
    std::vector<std::string> parts(chunks);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (std::size_t i = next++; i < chunks; i = next++) {
            const std::size_t begin = i * kDeflateChunk;
            const std::size_t end = std::min(input.size(), begin + kDeflateChunk);
            if (!deflate_chunk(input, begin, end, parts[i])) failed = true;
        }
    };
    const unsigned helpers =
        static_cast<unsigned>(std::min<std::size_t>({chunks, kMaxDeflateThreads, std::max(1u, std::thread::hardware_concurrency())})) - 1;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    if (failed) throw RuntimePackageError("No se pudo comprimir el paquete .orvarun.");

    Deflated out;
    std::size_t total = 0;
    for (const std::string& part : parts) total += part.size();
    out.data.reserve(total);
    for (std::string& part : parts) {
        out.data += part;
        std::string().swap(part);
    }
    out.crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(input.data()), input.size()));
    return out;
}

}  // namespace

PackageEntries read_package_archive(std::string_view archive, ArchiveReadStats* stats) {
    if (archive.size() > MAX_ARCHIVE_BYTES) throw RuntimePackageError("Paquete .orvarun excede 128 MiB.");
    if (archive.empty()) invalid("no es un archivo ZIP");  // libzip would open it as an empty archive

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!source) {
        const std::string text = error_text(&error);
        zip_error_fini(&error);
        invalid(text);
    }
    // No ZIP_CHECKCONS: it refuses duplicate names before they can be counted.
    Archive za(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!za) {
        zip_source_free(source);
        const std::string text = error_text(&error);
        zip_error_fini(&error);
        invalid(text);
    }
    zip_error_fini(&error);

    const std::vector<DirectoryEntry> entries = check_directory(za.get());

    // Steps 4 and 5: the names, counted by index.
    int manifests = 0, projects = 0;
    std::vector<std::string> others;
    for (const DirectoryEntry& entry : entries) {
        if (entry.name == MANIFEST_ENTRY) ++manifests;
        else if (entry.name == PROJECT_ENTRY) ++projects;
        else others.push_back(entry.name);
    }
    if (manifests != 1 || projects != 1)
        throw RuntimePackageError("Paquete incompleto o con entradas críticas duplicadas.");
    if (!others.empty()) {
        std::sort(others.begin(), others.end());
        std::string listed;
        for (std::size_t i = 0; i < others.size() && i < 5; ++i) listed += (i ? ", " : "") + others[i];
        throw RuntimePackageError("El paquete contiene entradas no autorizadas: " + listed);
    }

    // Step 6: every entry inflated and its CRC checked (libzip checks it at the end).
    PackageEntries out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string bytes = read_entry(za.get(), i, entries[i], archive.size(), stats);
        (entries[i].name == MANIFEST_ENTRY ? out.manifest : out.project) = std::move(bytes);
    }
    return out;
}

std::string write_package_archive(const std::vector<std::pair<std::string, std::string_view>>& entries) {
    std::tm utc{};
    const std::time_t now = std::chrono::system_clock::to_time_t(clock().now());
    gmtime_r(&now, &utc);
    const auto dos_time = static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    const auto dos_date = static_cast<std::uint16_t>(((std::max(utc.tm_year, 80) - 80) << 9) |
                                                     ((utc.tm_mon + 1) << 5) | utc.tm_mday);
    std::string out, directory;
    for (const auto& entry : entries) {
        const std::string& name = entry.first;  // plain names: lambdas cannot capture bindings in C++17
        const std::string_view data = entry.second;
        if (data.size() > UINT32_MAX || out.size() > UINT32_MAX)
            throw RuntimePackageError("Entrada demasiado grande: " + name);
        const Deflated packed = deflate_level9(data);
        if (packed.data.size() > UINT32_MAX) throw RuntimePackageError("Entrada demasiado grande: " + name);
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto header = [&](std::string& to, bool central) {
            put32(to, central ? 0x02014b50u : 0x04034b50u);
            if (central) put16(to, (3u << 8) | kZipVersion);  // made by Unix
            put16(to, kZipVersion);
            put16(to, kUtf8NameFlag);
            put16(to, 8);  // deflate
            put16(to, dos_time);
            put16(to, dos_date);
            put32(to, packed.crc);
            put32(to, static_cast<std::uint32_t>(packed.data.size()));
            put32(to, static_cast<std::uint32_t>(data.size()));
            put16(to, static_cast<std::uint32_t>(name.size()));
            put16(to, 0);  // extra field
            if (central) {
                put16(to, 0);  // comment
                put16(to, 0);  // disk
                put16(to, 0);  // internal attributes
                put32(to, 0100644u << 16);
                put32(to, offset);
            }
            to += name;
        };
        header(out, false);
        out += packed.data;
        header(directory, true);
    }
    if (out.size() > UINT32_MAX || entries.size() > 0xFFFF)
        throw RuntimePackageError("Paquete .orvarun excede 128 MiB.");
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50u);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

}  // namespace orva
