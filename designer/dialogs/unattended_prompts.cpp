/*
 * Answers the prompts that need more than a fixed return: the file-opening choosers report their
 * title to the optional listener and then give the empty result that stands for a cancel, while
 * the button box looks its answer up by text.
 */
#include "designer/dialogs/unattended_prompts.h"

#include <utility>

namespace orva {

UnattendedPrompts::UnattendedPrompts(bool question_answer, QString choice_button,
                                     std::function<void(const QString&)> note)
    : question_answer_(question_answer), choice_button_(std::move(choice_button)), note_(std::move(note)) {}

QString UnattendedPrompts::open_file(QWidget*, const QString& title, const QString&, const QString&) {
    if (note_) note_(title);
    return {};
}

QStringList UnattendedPrompts::open_files(QWidget*, const QString& title, const QString&, const QString&) {
    if (note_) note_(title);
    return {};
}

int UnattendedPrompts::choice(QWidget*, const QString&, const QString&, const QStringList& buttons,
                              int default_button) {
    // indexOf gives -1 for a text that no button carries, so an unset name and an unmatched one
    // both end at the default button.
    const int named = choice_button_.isEmpty() ? -1 : static_cast<int>(buttons.indexOf(choice_button_));
    return named >= 0 ? named : default_button;
}

}  // namespace orva
