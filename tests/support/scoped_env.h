// Sets or unsets environment variables for the lifetime of the object.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace orva::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // nullopt unsets the variable.
    void set(const std::string& name, const std::optional<std::string>& value);
private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace orva::test
