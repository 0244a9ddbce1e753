#include "stage7/package_archive.h"

#include <zip.h>

#include <algorithm>
#include <memory>

#include "stage7/package_format.h"

namespace orva {

namespace {

constexpr std::uint64_t kReadChunk = 256 * 1024;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixSymlink = 0120000;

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
std::string read_entry(zip_t* za, zip_uint64_t index, const DirectoryEntry& entry, ArchiveReadStats* stats) {
    EntryFile file(zip_fopen_index(za, index, 0));
    if (!file) invalid(error_text(zip_get_error(za)));
    const std::string damaged = "Entrada ZIP dañada: " + entry.name;
    const std::uint64_t cap = entry.size + 1;
    std::string out;
    out.reserve(static_cast<std::size_t>(entry.size));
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
        std::string bytes = read_entry(za.get(), i, entries[i], stats);
        (entries[i].name == MANIFEST_ENTRY ? out.manifest : out.project) = std::move(bytes);
    }
    return out;
}

std::string write_package_archive(const std::vector<std::pair<std::string, std::string_view>>& entries) {
    const auto fail = [](const std::string& detail) -> RuntimePackageError {
        return RuntimePackageError("No se pudo crear el paquete .orvarun: " + detail);
    };
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        const std::string text = error_text(&error);
        zip_error_fini(&error);
        throw fail(text);
    }
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!za) {
        zip_source_free(buffer);
        const std::string text = error_text(&error);
        zip_error_fini(&error);
        throw fail(text);
    }
    zip_error_fini(&error);
    zip_source_keep(buffer);  // survives zip_close so the result can be read back
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, &zip_source_free);

    for (const auto& [name, data] : entries) {
        zip_source_t* part = zip_source_buffer(za, data.data(), data.size(), 0);
        const zip_int64_t index = part ? zip_file_add(za, name.c_str(), part, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (part) zip_source_free(part);
            const std::string text = zip_strerror(za);
            zip_discard(za);
            throw fail(text);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 9) != 0 ||
            zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0) {
            const std::string text = zip_strerror(za);
            zip_discard(za);
            throw fail(text);
        }
    }
    if (zip_close(za) != 0) {
        const std::string text = zip_strerror(za);
        zip_discard(za);
        throw fail(text);
    }

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(buffer, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(buffer) != 0)
        throw fail(zip_error_strerror(zip_source_error(buffer)));
    std::string out(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t n = zip_source_read(buffer, out.data(), st.size);
    zip_source_close(buffer);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) throw fail("lectura del búfer");
    return out;
}

}  // namespace orva
