// The station of the service-mode window tests: a private data root, recorded prompts,
// ".ruzi" allowed, a libmodbus device holding 12.5 (REAL, registers 0-1) and the real
// communication service program first on "--port 0", then the project saved again with the
// port it took. A test class writes its project in save_project (the service port given).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/base/json.h"
#include "core/tag_store.h"
#include "runtime/model/deployment.h"
#include "runtime/window/runtime_window.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/support/comm_service_process.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/scoped_env.h"

namespace orva::test {

class ServiceStation : public ::testing::Test {
protected:
    virtual std::string save_project(int service_port) = 0;
    void SetUp() override {
        device_.set_holding(0, 0x4148);  // 12.5 as a REAL over two registers
        device_.set_holding(1, 0);
        path_ = save_project(0);
        port_ = service_.start(path_, 0);
        ASSERT_GT(port_, 0) << service_.output();
        save_project(port_);  // the runtime's link goes to the port the service took
        token_ = load_or_create_service_token();
    }
    Json deployment() const { return Json{{"project_path", path_}, {"service_token", token_}}; }
    static const Json& row(RuntimeWindow& w, const char* name) { return w.tags->meta(name); }
    void restart() { ASSERT_EQ(service_.start(path_, port_), port_) << service_.output(); }

    ScopedDataRoot root_;
    RecordingPrompts prompts_;
    ScopedUiPrompts scope_{&prompts_};
    ScopedEnv allow_{"ORVA_RUNTIME_ALLOW_RUZI", std::string("1")};
    ModbusTestServer device_;
    CommServiceProcess service_{ORVA_COMM_SERVICE};
    std::string path_;
    std::string token_;
    int port_ = 0;
};

}  // namespace orva::test
