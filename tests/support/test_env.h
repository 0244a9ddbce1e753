// The environment every test main sets before Qt starts: offscreen platform, UTC, C.UTF-8.
#pragma once
#include <cstdlib>
#include <ctime>

namespace orva::test {

inline void prepare_test_environment() {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    tzset();
}

}  // namespace orva::test
