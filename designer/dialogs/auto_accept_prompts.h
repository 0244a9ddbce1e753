// Prompts of test builds run with ORVA_TEST_AUTOACCEPT_DIALOGS=1: boxes are accepted at once,
// questions answered Yes, file and value prompts cancelled, so a program under test never
// waits on a modal. The programs install it from their start-up in test builds only.
#pragma once
#include "designer/dialogs/ui_prompts.h"

namespace orva {

class Logger;

class AutoAcceptPrompts : public UiPrompts {
public:
    // Cancelled file dialogs are logged there (none: not logged).
    explicit AutoAcceptPrompts(Logger* logger = nullptr) : logger_(logger) {}

    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void critical(QWidget*, const QString&, const QString&) override {}
    bool question(QWidget*, const QString&, const QString&) override { return true; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString open_file(QWidget*, const QString& title, const QString&, const QString&) override;
    QStringList open_files(QWidget*, const QString& title, const QString&, const QString&) override;
    QString folder(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<QString> item(QWidget*, const QString&, const QString&, const QStringList&, int, bool) override {
        return std::nullopt;
    }
    std::optional<int> integer(QWidget*, const QString&, const QString&, int, int, int) override {
        return std::nullopt;
    }
    std::optional<double> real(QWidget*, const QString&, const QString&, double, double, double, int) override {
        return std::nullopt;
    }
    QColor color(QWidget*, const QColor& initial, const QString&) override { return initial; }
    std::optional<QString> text(QWidget*, const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    int choice(QWidget*, const QString&, const QString&, const QStringList&, int default_button) override {
        return default_button;
    }

private:
    void log_cancelled(const QString& title);
    Logger* logger_;
};

// With ORVA_TEST_AUTOACCEPT_DIALOGS exactly "1": installs one process-wide AutoAcceptPrompts
// (logging to `logger`) and answers true; otherwise nothing and false.
bool install_auto_accept_prompts_from_env(Logger* logger);

}  // namespace orva
