// The recording fake of the studio's dialog runner: every dialog the studio runs is kept by
// name and answered by the script registered for that name (which may fill the dialog's
// fields through a cast and returns QDialog::Accepted or Rejected). A dialog without a
// script fails the test and is rejected, unless `reject_unscripted` is set (a sweep over
// every command). Installed for its own lifetime.
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "designer/studio/studio_dialogs.h"

namespace orva::test {

class RecordingDialogs : public StudioDialogs {
public:
    using Script = std::function<int(QDialog&)>;

    RecordingDialogs() { set_studio_dialogs(this); }
    ~RecordingDialogs() override { set_studio_dialogs(nullptr); }
    RecordingDialogs(const RecordingDialogs&) = delete;
    RecordingDialogs& operator=(const RecordingDialogs&) = delete;

    // Answers every later run of `name` with `script`.
    void on(const QString& name, Script script) { scripts_[name] = std::move(script); }
    // Accepts (or rejects) `name` without touching the dialog.
    void accept(const QString& name) { on(name, [](QDialog&) { return int(QDialog::Accepted); }); }
    void reject(const QString& name) { on(name, [](QDialog&) { return int(QDialog::Rejected); }); }

    int run(const QString& name, QDialog& dialog) override {
        runs.append(name);
        auto it = scripts_.find(name);
        if (it == scripts_.end()) {
            if (reject_unscripted) return QDialog::Rejected;
            ADD_FAILURE() << "unexpected dialog " << name.toStdString();
            return QDialog::Rejected;
        }
        return it->second(dialog);
    }

    QStringList runs;  // names, in the order run
    bool reject_unscripted = false;

private:
    std::map<QString, Script> scripts_;
};

}  // namespace orva::test
