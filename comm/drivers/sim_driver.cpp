/*
 * Serves reads from an in-memory map that writes fill; the connection flag is separate, and
 * neither do_read nor do_write consults it.
 */
#include "comm/drivers/sim_driver.h"

namespace orva {

bool SimDriver::connect() {
    connected_ = true;
    return true;
}

// Leaves values_ alone, so written values survive a reconnect.
void SimDriver::disconnect() { connected_ = false; }

bool SimDriver::is_connected() { return connected_; }

DriverValue SimDriver::do_read(const std::string& address, const std::string&, const Json& meta) {
    DriverValue v;
    v.quality = "GOOD";
    auto it = values_.find(address);
    // A written null also counts as found and hides the tag's own value.
    if (it != values_.end()) {
        v.value = it->second;
    } else if (meta.is_object() && meta.contains("value")) {
        v.value = meta["value"];
    } else {
        v.value = 0;
    }
    return v;
}

DriverValue SimDriver::do_write(const std::string& address, const Json& value, const std::string&,
                                const Json&) {
    values_[address] = value;
    DriverValue v;
    v.value = value;
    v.quality = "GOOD";
    return v;
}

}  // namespace orva
