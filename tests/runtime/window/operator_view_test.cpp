// What the operator sees, on the real runtime window (offscreen) and the real communication
// service program on "--port 0" serving a Modbus device on the libmodbus test server, all in
// a temporary data root on 127.0.0.1. Proves:
// - a frozen (SIGSTOP) or killed (SIGKILL) service: every mirrored row, memory tags
//   included, leaves GOOD once the heartbeat time-out has passed, and the banner "Sin
//   comunicación con el servicio" shows; recovery brings the rows back GOOD and hides it;
// - a write during the outage never shows as done: the row keeps the service's value with
//   "PENDING" and ends "OK" with the new value after the recovery, or, past its age, "ERROR"
//   and the write never reaches the service;
// - the screen's trend draws from the samples the service's historian stored;
// - a touch-only login: the login dialog's fields open the on-screen keyboard (password
//   masked); after Cancel the empty screen offers the login again.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "core/base/json.h"
#include "core/hmi_object.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/dialogs/secret_line_edit.h"
#include "designer/hmi_scene.h"
#include "runtime/keyboard/virtual_keyboard.h"
#include "runtime/link/remote_comm_client.h"
#include "runtime/window/runtime_window.h"
#include "stage5/security_engine.h"
#include "stage5/ui/login_dialogs.h"
#include "tests/runtime/window/service_station.h"
#include "tests/stage5/security_fixture.h"
#include "tests/support/gui/gui_events.h"
#include "tests/support/gui/item_image.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/modbus_device.h"
#include "tests/support/runtime_program.h"

namespace orva::window_tests {
namespace {

using test::wait_until;

const char* const MIRRORED[] = {"Temp", "Marcha", "Nivel"};
const char* const PASSWORD = "segura2026";  // typable on the on-screen keys

Json object(const std::string& kind, double x, double y, double w, double h, Json extra = Json::object()) {
    Json record = {{"kind", kind}, {"x", x}, {"y", y}, {"width", w}, {"height", h}};
    for (auto& [key, value] : extra.items()) record[key] = value;
    return HmiObject::from_dict(record).to_dict();
}

class OperatorView : public test::ServiceStation {
protected:
    void TearDown() override { service_.thaw(); }

    std::string save_project(int service_port) override {
        TagStore tags;
        HmiProject project(&tags);
        project.name = "Planta Operador";
        project.add_device(test::loopback_modbus_device(device_.port(), 50, 100, 0.2));
        tags.add("Temp", "40001", "REAL", "MODBUS_TCP", 0, "", "DEV_MB", 50);
        tags.add("Marcha", "", "BOOL", "SIM", 0);
        tags.add("Nivel", "", "REAL", "SIM", 0.0);
        project.historian_tags = Json{{"Nivel", {{"mode", "ON_CHANGE"}}}, {"Temp", {{"sample_ms", 200}}}};
        Screen& screen = project.screens.begin()->second;
        screen.objects = {object("numeric_display", 40, 40, 200, 60, {{"tag", "Marcha"}}),
                          object("historical_trend", 40, 140, 600, 300,
                                 {{"bindings", {{"trend_tags", {"Nivel", "Temp"}}, {"history_minutes", 10}}}})};
        project.runtime_settings = Json{{"service_host", "127.0.0.1"}, {"service_port", service_port},
                                        {"state_cache_enabled", false}, {"virtual_keyboard_enabled", true}};
        if (!security_.is_null()) project.security_settings = security_;
        return project.save(root_.file("operador.ruzi"));
    }
    static bool all_mirrored(RuntimeWindow& w, bool good) {
        for (const char* name : MIRRORED)
            if ((row(w, name).value("quality", "") == "GOOD") != good) return false;
        return true;
    }
    static bool live(RuntimeWindow& w) {
        return w.remote_comm && w.remote_comm->connected() && all_mirrored(w, true) &&
               row(w, "Temp").value("value", Json(0)) == 12.5;
    }
    static HmiGraphicsObject* item_of(RuntimeWindow& w, const std::string& kind) {
        for (QGraphicsItem* item : w.scene->items())
            if (auto* object = dynamic_cast<HmiGraphicsObject*>(item); object && object->data.kind() == kind)
                return object;
        return nullptr;
    }
    static bool banner_shown(RuntimeWindow& w) {
        return w.link_banner->isVisibleTo(&w) && w.link_banner->text() == QString::fromUtf8(RuntimeWindow::LINK_DOWN_TEXT);
    }

    Json security_;  // the project's security block; none: security off
};

TEST_F(OperatorView, FrozenServiceShowsOfflineAndAWriteDuringItIsDoneOnlyAfterRecovery) {
    RuntimeWindow window(std::nullopt, deployment(), true, std::nullopt);
    window.show();
    ASSERT_TRUE(wait_until([&] { return live(window); }, 20000)) << row(window, "Marcha").dump();
    EXPECT_FALSE(banner_shown(window));
    HmiGraphicsObject* display = item_of(window, "numeric_display");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->_quality_indication(), "");

    service_.freeze();
    ASSERT_TRUE(wait_until([&] { return all_mirrored(window, false); }, 30000)) << row(window, "Marcha").dump();
    EXPECT_TRUE(banner_shown(window));
    EXPECT_EQ(display->_quality_indication(), "OFFLINE");
    for (const char* name : MIRRORED) {
        SCOPED_TRACE(name);
        EXPECT_EQ(row(window, name).value("error", "").rfind(RemoteCommClient::OFFLINE_PREFIX, 0), 0u);
    }
    window.remote_comm->set_write_max_age_s(300);
    EXPECT_EQ(window.tags->set("Marcha", 1), WriteOutcome::Pending);
    wait_until([] { return false; }, 500);
    EXPECT_EQ(row(window, "Marcha")["value"], 0);  // the service's value, not the requested one
    EXPECT_EQ(row(window, "Marcha")["write_status"], "PENDING");
    test::save_snapshot(window.grab().toImage(), "runtime/operator_view_link_down");

    service_.thaw();
    ASSERT_TRUE(wait_until([&] { return live(window) && row(window, "Marcha")["write_status"] != "PENDING"; }, 30000))
        << row(window, "Marcha").dump();
    EXPECT_EQ(row(window, "Marcha")["write_status"], "OK");
    EXPECT_EQ(row(window, "Marcha")["value"], 1);
    EXPECT_FALSE(banner_shown(window));
    window.stop_communications(true);
}

TEST_F(OperatorView, KilledServiceAWriteThatExpiresNeverReachesIt) {
    RuntimeWindow window(std::nullopt, deployment(), true, std::nullopt);
    ASSERT_TRUE(wait_until([&] { return live(window); }, 20000));
    service_.kill();
    ASSERT_TRUE(wait_until([&] { return all_mirrored(window, false) && banner_shown(window); }, 15000));
    window.remote_comm->set_write_max_age_s(0.5);
    EXPECT_EQ(window.tags->set("Marcha", 1), WriteOutcome::Pending);
    ASSERT_TRUE(wait_until([&] { return row(window, "Marcha")["write_status"] != "PENDING"; }, 10000));
    EXPECT_EQ(row(window, "Marcha")["write_status"], "ERROR");
    EXPECT_EQ(row(window, "Marcha")["value"], 0);
    restart();
    ASSERT_TRUE(wait_until([&] { return live(window) && !banner_shown(window); }, 20000)) << row(window, "Marcha").dump();
    wait_until([] { return false; }, 500);
    EXPECT_EQ(row(window, "Marcha")["value"], 0);  // never sent
    EXPECT_EQ(row(window, "Marcha")["write_status"], "ERROR");
    window.stop_communications(true);
}

TEST_F(OperatorView, TrendDrawsTheSamplesTheServiceStored) {
    RuntimeWindow window(std::nullopt, deployment(), true, std::nullopt);
    ASSERT_TRUE(wait_until([&] { return live(window); }, 20000));
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(window.tags->set("Nivel", 10.0 * i), WriteOutcome::Pending);
        ASSERT_TRUE(wait_until([&] { return row(window, "Nivel")["value"] == 10.0 * i; }, 10000));
    }
    HmiGraphicsObject* trend = item_of(window, "historical_trend");
    ASSERT_NE(trend, nullptr);
    const auto pens = [&] {
        const QImage image = test::item_image(*trend);
        std::map<std::string, int> count;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                for (const char* pen : {"#00a8e8", "#39c172"})
                    if (image.pixelColor(x, y) == QColor(pen)) ++count[pen];
        return std::make_pair(count, image);
    };
    ASSERT_TRUE(wait_until([&] { return pens().first.size() == 2; }, 20000));
    test::save_snapshot(pens().second, "runtime/operator_view_trend");
    window.stop_communications(true);
}

// A tap on a widget: press and release at its centre.
void tap(QWidget* widget) {
    const QPoint at = widget->rect().center();
    test::send_mouse(widget, QEvent::MouseButtonPress, at);
    test::send_mouse(widget, QEvent::MouseButtonRelease, at);
}

TEST_F(OperatorView, LoginThroughTheOnScreenKeyboard) {
    security_ = test::secured_settings({{"require_login", true}, {"allow_guest_view", false}});
    security_["users"].push_back(test::make_user("ana", PASSWORD, {"ROLE_OPERATOR"}));
    path_ = save_project(port_);

    // The operator, inside the modal dialogs: the first login is cancelled, the second one
    // typed on the on-screen keyboard.
    int logins = 0;
    bool masked = false;
    std::string step = "wait_login";
    QTimer operator_hand;
    operator_hand.setInterval(50);
    QObject::connect(&operator_hand, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* login = qobject_cast<LoginDialog*>(modal)) {
            if (step != "wait_login") return;
            ++logins;
            EXPECT_TRUE(login->virtual_keyboard());
            if (logins == 1) {
                login->reject();
                return;
            }
            step = "user";
            login->user_field()->clear();
            tap(login->user_field());
        } else if (auto* keys = qobject_cast<OrvaVirtualKeyboardDialog*>(modal)) {
            auto* login = qobject_cast<LoginDialog*>(keys->parentWidget());
            if (step == "user") {
                for (const char* key : {"a", "n", "a"}) keys->press_key(QString::fromLatin1(key));
                keys->try_accept();
                step = "password";
                QTimer::singleShot(0, login, [login] { tap(login->password_field()); });
            } else if (step == "password") {
                masked = keys->editor()->echoMode() == QLineEdit::Password;
                for (const char c : std::string(PASSWORD)) keys->press_key(QString(QChar(c)));
                test::save_snapshot(keys->grab().toImage(), "runtime/operator_view_login_keyboard");
                keys->try_accept();
                step = "submit";
                QTimer::singleShot(0, login, [login] { login->login_button()->click(); });
            }
        }
    });
    operator_hand.start();

    RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    window.show();
    ASSERT_TRUE(window.load_project(path_));
    // Cancelled: the empty screen keeps a way to the login.
    ASSERT_TRUE(wait_until([&] { return logins == 1 && !window.screen_shown() && window.login_panel->isVisible(); }, 15000));
    EXPECT_EQ(window.login_panel_label->text(), QStringLiteral("SIN SESIÓN"));
    test::save_snapshot(window.grab().toImage(), "runtime/operator_view_no_session");
    window.login_panel_button->click();
    ASSERT_TRUE(wait_until([&] { return window.security && window.security->is_authenticated(); }, 15000)) << step;
    EXPECT_EQ(logins, 2);
    EXPECT_TRUE(masked);
    ASSERT_TRUE(window.security->current_user().has_value());
    EXPECT_EQ(window.security->current_user()->value("username", ""), "ana");
    EXPECT_TRUE(window.screen_shown());
    EXPECT_FALSE(window.login_panel->isVisible());
    operator_hand.stop();
}

}  // namespace
}  // namespace orva::window_tests
