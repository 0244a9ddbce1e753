// Runs a piece of an item's event handler, timer or paint so that no exception leaves it:
// an error is logged under "Graphics" and the handler ends quietly.
#pragma once
#include <exception>
#include <string>

#include "core/base/log.h"

namespace orva {

template <typename F>
void guarded(const char* where, F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        try {
            named_logger("Graphics").warning(std::string(where) + ": " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            named_logger("Graphics").warning(std::string(where) + ": unknown error");
        } catch (...) {
        }
    }
}

}  // namespace orva
