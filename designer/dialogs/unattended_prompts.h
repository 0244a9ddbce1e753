// Prompts for runs without anyone at the screen (test start-ups, release self-tests): boxes
// show nothing, questions get a fixed answer, every chooser is cancelled, and a three-button
// box presses the button with a given text (else its default).
#pragma once
#include <QString>

#include <functional>

#include "designer/dialogs/ui_prompts.h"

namespace orva {

class UnattendedPrompts final : public UiPrompts {
public:
    // `note` hears the title of each cancelled file chooser (may be empty).
    UnattendedPrompts(bool question_answer, QString choice_button = {},
                      std::function<void(const QString& title)> note = {});

    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void critical(QWidget*, const QString&, const QString&) override {}
    bool question(QWidget*, const QString&, const QString&) override { return question_answer_; }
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
    int choice(QWidget*, const QString&, const QString&, const QStringList& buttons, int default_button) override;

private:
    bool question_answer_;
    QString choice_button_;
    std::function<void(const QString&)> note_;
};

}  // namespace orva
