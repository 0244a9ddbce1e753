// Component loggers and their rotating files.
//
// File: UTF-8 lines "YYYY-MM-DD HH:MM:SS,mmm | LEVEL | ORVA.<name> | message\n", appended.
// A message with line feeds is written as given (its later lines follow the first).
// Rotation happens before a write whose line would take the file past max_bytes (a
// non-empty file only): <file>.<backups> is deleted, <file>.<i> becomes <file>.<i+1>,
// <file> becomes <file>.1, and a new <file> is started. So .1 is the newest backup.
#include "core/base/log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sys/stat.h>

#include "core/base/clock.h"
#include "core/base/errors.h"

namespace orva {

const char* log_level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
    }
    return "INFO";
}

LogLevel parse_log_level(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (LogLevel level : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error,
                           LogLevel::Critical}) {
        if (upper == log_level_name(level)) return level;
    }
    throw ValueError("Nivel de registro desconocido: '" + std::string(name) + "'");
}

// ---------------------------------------------------------------------------------------

namespace {

std::FILE* open_append(const std::string& path, std::uint64_t* size) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) return nullptr;
    struct stat st {};
    *size = (::fstat(fileno(file), &st) == 0) ? static_cast<std::uint64_t>(st.st_size) : 0;
    return file;
}

}  // namespace

RotatingFileSink::RotatingFileSink(std::string path, std::uint64_t max_bytes, int backups)
    : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {
    file_ = open_append(path_, &size_);
    if (!file_) throw IoError("No se pudo abrir el archivo de registro '" + path_ + "'");
}

RotatingFileSink::~RotatingFileSink() {
    if (file_) std::fclose(file_);
}

void RotatingFileSink::rotate() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (backups_ > 0) {
        const std::string oldest = path_ + "." + std::to_string(backups_);
        std::remove(oldest.c_str());
        for (int i = backups_ - 1; i >= 1; --i) {
            const std::string from = path_ + "." + std::to_string(i);
            const std::string to = path_ + "." + std::to_string(i + 1);
            std::rename(from.c_str(), to.c_str());  // a missing backup is simply skipped
        }
        std::rename(path_.c_str(), (path_ + ".1").c_str());
        file_ = open_append(path_, &size_);
    } else {
        file_ = std::fopen(path_.c_str(), "wb");
        size_ = 0;
    }
}

void RotatingFileSink::write_line(std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t length = line.size() + 1;
    if (max_bytes_ > 0 && size_ > 0 && size_ + length > max_bytes_) rotate();
    if (!file_) file_ = open_append(path_, &size_);  // retry after a failed reopen
    if (!file_) return;                                // a log write never throws
    std::size_t written = std::fwrite(line.data(), 1, line.size(), file_);
    written += std::fwrite("\n", 1, 1, file_);
    std::fflush(file_);
    size_ += written;
}

// ---------------------------------------------------------------------------------------

Logger::Logger(std::string full_name) : name_(std::move(full_name)) {}

void Logger::set_level(LogLevel level) {
    std::lock_guard<std::mutex> lock(mutex_);
    level_ = level;
}

LogLevel Logger::level() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return level_;
}

bool Logger::has_sink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_ != nullptr;
}

void Logger::set_sink(std::shared_ptr<RotatingFileSink> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

std::string Logger::sink_path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_ ? sink_->path() : std::string();
}

void Logger::log(LogLevel level, std::string_view message) {
    std::shared_ptr<RotatingFileSink> sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (static_cast<int>(level) < static_cast<int>(level_) || !sink_) return;
        sink = sink_;
    }
    std::string line = local_log_stamp(clock().now());
    line += " | ";
    line += log_level_name(level);
    line += " | ";
    line += name_;
    line += " | ";
    line += message;
    sink->write_line(line);
}

Logger& named_logger(std::string_view name) {
    // Never destroyed: threads that outlive main() may still log.
    static auto* registry_mutex = new std::mutex;
    static auto* registry = new std::map<std::string, Logger*, std::less<>>;
    std::lock_guard<std::mutex> lock(*registry_mutex);
    auto it = registry->find(name);
    if (it != registry->end()) return *it->second;
    auto* logger = new Logger("ORVA." + std::string(name));
    registry->emplace(std::string(name), logger);
    return *logger;
}

// ---------------------------------------------------------------------------------------

namespace {

bool is_secret_key(const std::string& key) {
    static const char* const words[] = {"password", "passwd",     "secret",     "token",
                                        "api_key",  "apikey",     "credential", "private_key"};
    std::string lower(key);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* word : words)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

Json redact_params(const Json& params) {
    if (params.is_object()) {
        Json out = Json::object();
        for (auto it = params.begin(); it != params.end(); ++it)
            out[it.key()] = is_secret_key(it.key()) ? Json("***") : redact_params(it.value());
        return out;
    }
    if (params.is_array()) {
        Json out = Json::array();
        for (const auto& item : params) out.push_back(redact_params(item));
        return out;
    }
    return params;
}

namespace {

bool word_byte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) || c == '_';
}

// Drops "user:pass@" after every "scheme://".
std::string strip_url_userinfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t mark = text.find("://", i);
        if (mark == std::string_view::npos) break;
        const std::size_t start = mark + 3;
        std::size_t end = start;
        while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
               !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
               text[end] != '\'' && text[end] != '>')
            ++end;
        const std::size_t at = text.substr(start, end - start).rfind('@');
        out.append(text.substr(i, start - i));
        i = at == std::string_view::npos ? start : start + at + 1;
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace

std::string redact_text(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out = strip_url_userinfo(text);
    std::vector<const std::string*> order;
    for (const auto& s : secrets)
        if (!s.empty()) order.push_back(&s);
    std::sort(order.begin(), order.end(),
              [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (const std::string* secret : order) {
        const bool whole_word = secret->size() < 4;
        std::string next;
        std::size_t i = 0;
        while (true) {
            const std::size_t hit = out.find(*secret, i);
            if (hit == std::string::npos) break;
            const std::size_t after = hit + secret->size();
            const bool alone = (hit == 0 || !word_byte(out[hit - 1])) &&
                               (after >= out.size() || !word_byte(out[after]));
            next.append(out, i, hit - i);
            next += (!whole_word || alone) ? std::string("***") : *secret;
            i = after;
        }
        next.append(out, i, std::string::npos);
        out = std::move(next);
    }
    return out;
}

}  // namespace orva
