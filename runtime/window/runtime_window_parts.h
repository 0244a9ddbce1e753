// Small helpers shared by the runtime window's source files.
#pragma once
#include <cstdlib>
#include <exception>
#include <string>

#include "core/base/log.h"

namespace orva::runtime_window_parts {

// True when the environment variable holds exactly "1", read at the call.
inline bool env_is_one(const char* name) {
    const char* value = std::getenv(name);
    return value && std::string(value) == "1";
}

// Runs `call`; an exception is logged as "<what>: <message>" and goes no further.
template <typename Call>
void guarded(Logger* logger, const char* what, Call&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        if (logger) logger->error(std::string(what) + ": " + e.what());
    } catch (...) {
        if (logger) logger->error(std::string(what) + ": error desconocido");
    }
}

}  // namespace orva::runtime_window_parts
