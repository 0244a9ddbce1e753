// The recording fake of the dialogs' prompts: every box, question, chooser and picker is kept
// as (kind, title, text) and answered from the scripted fields. Install it for a test with
// ScopedUiPrompts (done by DialogTest).
#pragma once
#include <QColor>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "designer/dialogs/ui_prompts.h"

namespace orva::test {

class RecordingPrompts : public UiPrompts {
public:
    struct Call {
        QString kind;  // "information", "warning", "critical", "question", "save_file", ...
        QString title;
        QString text;  // message, or the suggested name / label of a chooser
    };

    void information(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    void critical(QWidget*, const QString& title, const QString& text) override;
    bool question(QWidget*, const QString& title, const QString& text) override;
    QString save_file(QWidget*, const QString& title, const QString& suggested, const QString& filter) override;
    QString open_file(QWidget*, const QString& title, const QString& folder, const QString& filter) override;
    QStringList open_files(QWidget*, const QString& title, const QString& folder, const QString& filter) override;
    QString folder(QWidget*, const QString& title, const QString& folder) override;
    std::optional<QString> item(QWidget*, const QString& title, const QString& label, const QStringList& items,
                                int current, bool editable) override;
    std::optional<int> integer(QWidget*, const QString& title, const QString& label, int value, int lo,
                               int hi) override;
    std::optional<double> real(QWidget*, const QString& title, const QString& label, double value, double lo,
                               double hi, int decimals) override;
    QColor color(QWidget*, const QColor& initial, const QString& title) override;
    std::optional<QString> text(QWidget*, const QString& title, const QString& label, const QString& value) override;
    int choice(QWidget*, const QString& title, const QString& text, const QStringList& buttons,
               int default_button) override;

    // Calls of one kind.
    std::vector<Call> of(const QString& kind) const;

    std::vector<Call> calls;
    // Scripted answers; a queue is consumed front first, then the default applies.
    bool answer_question = true;
    std::deque<QString> paths;  // save_file / open_file / folder; empty = cancelled
    std::deque<QStringList> path_lists;  // open_files; none left or empty = cancelled
    std::optional<QString> item_answer;
    std::optional<int> integer_answer;
    // Answered first, front first, before item_answer / integer_answer.
    std::deque<std::optional<QString>> item_answers;
    std::deque<std::optional<int>> integer_answers;
    // real: front first; none left = cancelled.
    std::deque<std::optional<double>> real_answers;
    QColor color_answer;  // invalid = cancelled
    // text: front first, then text_answer (nullopt = cancelled).
    std::deque<std::optional<QString>> text_answers;
    std::optional<QString> text_answer;
    // The value each text prompt proposed, in order.
    QStringList text_values;
    // choice: front first, then choice_answer (-1 = closed).
    std::deque<int> choice_answers;
    int choice_answer = 0;
    // choice: the buttons and the default one of every call, in order.
    std::vector<std::pair<QStringList, int>> choice_buttons;
    QStringList save_filters;
};

// Fixture of dialog tests: a recording fake installed for the test's life.
class DialogTest : public ::testing::Test {
protected:
    RecordingPrompts prompts;

private:
    ScopedUiPrompts scope_{&prompts};
};

}  // namespace orva::test
