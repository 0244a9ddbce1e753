/*
 * Creates the process-wide QApplication if there is none yet, and otherwise does nothing.
 */
#include "runtime/selftest/self_test_application.h"

#include <QApplication>
#include <QFileInfo>

namespace orva {

void ensure_self_test_application(const std::string& fallback_program) {
    if (QCoreApplication::instance()) return;
    static std::string program;
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    program = self.exists() ? self.canonicalFilePath().toStdString() : fallback_program;
    static std::string smoke = "--release-gui-smoke";
    static char* argv[] = {nullptr, nullptr, nullptr};
    argv[0] = program.data();
    argv[1] = smoke.data();
    // QApplication keeps a reference to argc and may lower it when it removes arguments it
    // recognises, so a local variable would dangle.
    static int argc = 2;
    new QApplication(argc, argv);  // lives until the process ends
}

}  // namespace orva
