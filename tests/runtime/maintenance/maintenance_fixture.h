// Shared helpers of the maintenance tests: the store fixture (private data root, packages
// built on demand), file modes, byte edits and a password record written with few
// iterations so that verifications are fast (the gate honours the record's count).
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/base/atomic_file.h"
#include "runtime/maintenance/admin_gate.h"
#include "runtime/maintenance/admin_service.h"
#include "tests/runtime/store/store_fixture.h"

namespace orva::test {

inline constexpr int FAST_ITERATIONS = 1000;

inline unsigned mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

inline std::string bytes_of(const std::string& path) { return read_file_bytes(path).value_or(std::string()); }

// Flips one byte in the middle of the file.
inline void flip_byte(const std::string& path) {
    std::string bytes = bytes_of(path);
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    write_file_direct(path, bytes);
}

class MaintenanceTest : public StoreTest {
protected:
    static constexpr const char* PASSWORD = "clave-segura-1";

    // The maintenance password record in the runtime folder, at FAST_ITERATIONS.
    void configure_fast(const std::string& password = PASSWORD) {
        RuntimeAdminGate(admin_auth_path(), FAST_ITERATIONS).configure_password(password);
    }
};

}  // namespace orva::test
