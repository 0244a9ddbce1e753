/*
 * Gathers a self-test's outcome in one JSON object, data_, and turns the exception being handled
 * into a kind name and a readable call trace. The constructor lays down the head keys, the test
 * adds checks and errors, and finish derives the result from the error list. An error added after
 * finish leaves the stored result as it was, so finish belongs after the last one. text and write
 * serialise whatever data_ holds when they are called.
 */
#include "runtime/selftest/selftest_report.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/version.h"

namespace orva {

namespace {

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter; a name it
    // can't decode comes back unchanged.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// "orva::ValueError" -> "ValueError"; namespaces inside template arguments stay.
std::string bare(const std::string& name) {
    // For "a::B<c::D>" the first "::" sets start to 3, the "<" raises depth so the inner one is
    // ignored, and "B<c::D>" is returned.
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        else if (name[i] == '>') --depth;
        else if (depth == 0 && name[i] == ':' && name[i + 1] == ':') start = i + 2;
    }
    return name.substr(start);
}

// "lib.so(_ZN4orva3fooEv+0x1c) [0x7f...]" -> "lib.so(orva::foo()+0x1c) [0x7f...]".
std::string readable_frame(const std::string& symbol) {
    const auto open = symbol.find('(');
    const auto plus = symbol.find('+', open == std::string::npos ? 0 : open);
    // A frame without a symbol name, such as "lib.so(+0x1c)", has nothing to demangle and is
    // returned as it is.
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return symbol;
    const std::string mangled = symbol.substr(open + 1, plus - open - 1);
    return symbol.substr(0, open + 1) + demangle(mangled.c_str()) + symbol.substr(plus);
}

}  // namespace

SelfTestReport::SelfTestReport(const std::string& product) {
    data_["product"] = product;
    data_["version"] = PRODUCT_VERSION;
    data_["timestamp_utc"] = iso_utc(clock().now(), true);
    data_["checks"] = Json::object();
    data_["errors"] = Json::array();
}

void SelfTestReport::add_error(const std::string& key) { data_["errors"].push_back(key); }

void SelfTestReport::record_current_exception(int frames) {
    data_["exception"] = describe_current_exception();
    // The 1 skips this method's own frame, so the trace begins at its caller.
    data_["traceback"] = call_trace(frames, 1);
}

bool SelfTestReport::passed() const { return data_["errors"].empty(); }

std::string SelfTestReport::finish() {
    // Erasing first moves "result" back to the end when finish is called again after more keys
    // were added.
    data_.erase("result");
    data_["result"] = passed() ? "PASS" : "FAIL";
    return data_["result"].get<std::string>();
}

std::string SelfTestReport::text(bool crlf) const {
    JsonWriteOptions options;
    options.indent = 2;
    options.trailing_newline = true;
    options.replace_invalid_utf8 = true;
    std::string out = write_json(data_, options);
    if (!crlf) return out;
    std::string converted;
    converted.reserve(out.size() + out.size() / 16);
    for (char c : out) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

bool SelfTestReport::write(const std::string& path, bool crlf) const {
    try {
        atomic_write_file(path, text(crlf));
        return true;
    } catch (...) {
        return false;
    }
}

std::string error_kind(const std::exception& error) { return bare(demangle(typeid(error).name())); }

std::string error_kind() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? bare(demangle(type->name())) : std::string("Exception");
}

std::string describe_current_exception() {
    const std::string kind = error_kind();
    try {
        // Rethrowing is the way to reach the message without knowing the type; with no exception
        // being handled this would end the process through std::terminate.
        throw;
    } catch (const std::exception& e) {
        return kind + ": " + e.what();
    } catch (...) {
        return kind + ": ";
    }
}

std::string call_trace(int frames, int skip) {
    if (frames <= 0) return {};
    const int first = 1 + std::max(skip, 0);  // frame 0 is this function, innermost first
    // With frames 5 and skip 1, first is 2, 7 addresses are requested, and at most indexes 6 down
    // to 2 are printed.
    std::vector<void*> addresses(static_cast<std::size_t>(frames + first));
    const int count = ::backtrace(addresses.data(), static_cast<int>(addresses.size()));
    // backtrace_symbols returns one malloc block for the whole array, so a single free releases
    // it; when it returns null, each level prints as "?".
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(addresses.data(), count), std::free);
    std::string out;
    for (int i = count - 1; i >= first; --i) {
        if (!out.empty()) out += '\n';
        out += symbols ? readable_frame(symbols.get()[i]) : std::string("?");
    }
    return out;
}

}  // namespace orva
