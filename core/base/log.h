// Component loggers: one named logger per component, each with its own rotating file.
// Line: "YYYY-MM-DD HH:MM:SS,mmm | LEVEL | ORVA.<name> | message" (local time), UTF-8.
// Rotation before a write that would pass the limit: file -> file.1 -> ... -> file.<backups>.
// Thread-safe. Never log passwords, hashes, salts, tokens or device credentials
// (see redact_params).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace orva {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

const char* log_level_name(LogLevel level);
// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" (any case); unknown text raises ValueError.
LogLevel parse_log_level(std::string_view name);

class RotatingFileSink {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 5242880;
    static constexpr int kDefaultBackups = 8;
    // Opens (appends to) the file; raises IoError when it cannot be opened.
    RotatingFileSink(std::string path, std::uint64_t max_bytes = kDefaultMaxBytes,
                     int backups = kDefaultBackups);
    ~RotatingFileSink();
    void write_line(std::string_view line);
    const std::string& path() const { return path_; }
private:
    void rotate();
    std::string path_;
    std::uint64_t max_bytes_;
    int backups_;
    std::uint64_t size_ = 0;
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};

class Logger {
public:
    explicit Logger(std::string full_name);
    const std::string& name() const { return name_; }
    void set_level(LogLevel level);
    LogLevel level() const;
    bool has_sink() const;
    void set_sink(std::shared_ptr<RotatingFileSink> sink);
    std::string sink_path() const;

    void log(LogLevel level, std::string_view message);
    void debug(std::string_view m) { log(LogLevel::Debug, m); }
    void info(std::string_view m) { log(LogLevel::Info, m); }
    void warning(std::string_view m) { log(LogLevel::Warning, m); }
    void error(std::string_view m) { log(LogLevel::Error, m); }
    void critical(std::string_view m) { log(LogLevel::Critical, m); }
private:
    std::string name_;
    mutable std::mutex mutex_;
    LogLevel level_ = LogLevel::Info;
    std::shared_ptr<RotatingFileSink> sink_;
};

// The process-wide logger "ORVA.<name>" (created on first use, never destroyed, so a
// straggling thread can still log). It has no file until one is attached.
Logger& named_logger(std::string_view name);

// Device params / connector records with secret values replaced by "***": keys containing
// "password", "passwd", "secret", "token", "api_key", "apikey", "credential", "private_key"
// (any case), at any depth.
Json redact_params(const Json& params);

// A message with every given secret replaced by "***" (longest first; a secret of fewer
// than 4 bytes only where it stands alone, not inside a word) and the userinfo of every
// URL ("scheme://user:pass@host") removed. Empty secrets are ignored.
std::string redact_text(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace orva
