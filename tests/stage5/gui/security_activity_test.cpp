// The security engine's activity filter under a real QGuiApplication: button presses, key
// presses, wheel turns and touches sent to a window keep an idle session alive; moves and
// releases do not; the filter is gone once the engine is closed.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "stage5/security_engine.h"
#include "tests/stage5/security_fixture.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// Each test logs in, lets 50 s pass, sends one synthetic event to a window, lets 15 s more pass
// and then asks the engine whether a user is still there. The timeout is one minute, so without
// activity the session is 65 s idle and ends, while an event that counts leaves only 15 s of
// idleness. The builder here makes one event object for a given type, and the tests own it and
// pass it to Qt by pointer.
std::unique_ptr<QEvent> input_event(QEvent::Type type) {
    const QPointF at(5, 5);
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            return std::make_unique<QMouseEvent>(type, at, at, Qt::LeftButton,
                                                 type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                                                 Qt::NoModifier);
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return std::make_unique<QKeyEvent>(type, Qt::Key_A, Qt::NoModifier, "a");
        case QEvent::Wheel:
            // The angle delta of 120 is one notch of an ordinary wheel; the pixel delta stays
            // empty.
            return std::make_unique<QWheelEvent>(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                                 Qt::NoScrollPhase, false);
        case QEvent::TouchBegin:
            return std::make_unique<QTouchEvent>(QEvent::TouchBegin);
        default:
            return std::make_unique<QEvent>(type);
    }
}

class SecurityActivityTest : public ::testing::Test, public test::SecurityProject {};

TEST_F(SecurityActivityTest, OnlyPressesKeysWheelAndTouchKeepTheSessionAlive) {
    project.security_settings = test::secured_settings({{"session_timeout_minutes", 1}});
    QWindow window;
    window.resize(100, 100);
    window.show();
    struct Case {
        QEvent::Type type;
        bool extends;
    };
    const Case cases[] = {
        {QEvent::MouseButtonPress, true}, {QEvent::KeyPress, true},           {QEvent::Wheel, true},
        {QEvent::TouchBegin, true},       {QEvent::MouseMove, false},         {QEvent::MouseButtonRelease, false},
        {QEvent::KeyRelease, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // A new engine and login per case, so neither a session nor activity from the previous
        // event type carries over.
        SecurityEngine engine(&project, nullptr, false);
        ASSERT_TRUE(engine.login("op1", test::PW_OP).ok);
        advance(50s);
        std::unique_ptr<QEvent> event = input_event(c.type);
        // sendEvent delivers synchronously, through the application's event filters, and does not
        // take ownership, so the unique_ptr stays the owner.
        QCoreApplication::sendEvent(&window, event.get());
        advance(15s);
        // Expiry is evaluated by this explicit call after the clock has moved; current_user is
        // read only afterwards.
        engine.check_session();
        EXPECT_EQ(engine.current_user().has_value(), c.extends);
    }
}

TEST_F(SecurityActivityTest, ClosedEngineNoLongerSeesEvents) {
    project.security_settings = test::secured_settings({{"session_timeout_minutes", 1}});
    QWindow window;
    SecurityEngine engine(&project, nullptr, false);
    ASSERT_TRUE(engine.login("op1", test::PW_OP).ok);
    // Closing comes before the key press, which in the other test is an event that extends the
    // session.
    engine.close();
    advance(50s);
    auto press = input_event(QEvent::KeyPress);
    QCoreApplication::sendEvent(&window, press.get());
    advance(15s);
    engine.check_session();
    EXPECT_FALSE(engine.current_user());
}

}  // namespace
}  // namespace orva
