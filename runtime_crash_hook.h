// The runtime's crash hook: errors that nothing caught are logged "FATAL RUNTIME" on the
// runtime log and recorded in the crash file "last_runtime_crash.json" (logs folder):
//   {"timestamp": ISO UTC, "exception": message, "traceback": full report}
// Errors inside the event loop (RuntimeApplication::notify) are recorded and the loop goes
// on; std::terminate records and aborts; fatal signals (SEGV, BUS, FPE, ILL, ABRT) write a
// record prepared in advance with write(2) and rename(2) only, then take the default action.
#pragma once
#include <QApplication>

#include <string>

namespace orva {

void install_exception_hook();

// The report of an error: its type, its message and the call trace where it was caught.
std::string format_error_report(const std::string& type_name, const std::string& message);
// Logs and writes the crash file for a caught error; never raises.
void report_runtime_error(const std::string& type_name, const std::string& message);
// The same for the exception being handled (call inside a catch block).
void report_current_exception();

// The runtime's application object: an error out of an event handler is reported and the
// event counts as not handled.
class RuntimeApplication : public QApplication {
    Q_OBJECT
public:
    RuntimeApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace orva
