/*
 * Answers file-open prompts as if the user had cancelled, logging the title when a logger is
 * given, and installs these prompts process-wide when the environment asks for it.
 */
#include "designer/dialogs/auto_accept_prompts.h"

#include <cstdlib>
#include <string>

#include "core/base/log.h"
#include "core/base/strings.h"

namespace orva {

void AutoAcceptPrompts::log_cancelled(const QString& title) {
    if (logger_) logger_->info("Diálogo de archivo cancelado (prueba): " + u8(title));
}

QString AutoAcceptPrompts::open_file(QWidget*, const QString& title, const QString&, const QString&) {
    log_cancelled(title);
    return {};
}

QStringList AutoAcceptPrompts::open_files(QWidget*, const QString& title, const QString&, const QString&) {
    log_cancelled(title);
    return {};
}

bool install_auto_accept_prompts_from_env(Logger* logger) {
    const char* accept = std::getenv("ORVA_TEST_AUTOACCEPT_DIALOGS");
    if (!accept || std::string(accept) != "1") return false;
    // Static, so the installed pointer outlives this call; the logger of the first successful call
    // is kept.
    static AutoAcceptPrompts prompts(logger);
    set_ui_prompts(&prompts);
    return true;
}

}  // namespace orva
