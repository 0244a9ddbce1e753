/*
 * Answers each prompt at once from the scripted fields and opens no window, so dialog code runs
 * through without a user. Each override first appends a Call and then picks its answer, so
 * cancelled prompts are recorded too. save_file, open_file and folder share the one `paths` queue,
 * so a test fills it in the order the prompts will come up, whatever their kind.
 */
#include "tests/support/dialogs/recording_prompts.h"

namespace orva::test {
namespace {

// Removes the path it hands out, so each entry serves one prompt. The empty check must come first,
// since front() on an empty deque is undefined.
QString next_path(std::deque<QString>& paths) {
    if (paths.empty()) return {};
    QString path = paths.front();
    paths.pop_front();
    return path;
}

}  // namespace

void RecordingPrompts::information(QWidget*, const QString& title, const QString& text) {
    calls.push_back({"information", title, text});
}
void RecordingPrompts::warning(QWidget*, const QString& title, const QString& text) {
    calls.push_back({"warning", title, text});
}
void RecordingPrompts::critical(QWidget*, const QString& title, const QString& text) {
    calls.push_back({"critical", title, text});
}
// There is no queue here: a test that needs a yes and then a no changes answer_question in
// between.
bool RecordingPrompts::question(QWidget*, const QString& title, const QString& text) {
    calls.push_back({"question", title, text});
    return answer_question;
}
QString RecordingPrompts::save_file(QWidget*, const QString& title, const QString& suggested, const QString& filter) {
    calls.push_back({"save_file", title, suggested});
    // Call has no field for the filter, so it goes into a list of its own that gains one entry per
    // save_file call.
    save_filters.append(filter);
    return next_path(paths);
}
QString RecordingPrompts::open_file(QWidget*, const QString& title, const QString& folder, const QString&) {
    calls.push_back({"open_file", title, folder});
    return next_path(paths);
}
QStringList RecordingPrompts::open_files(QWidget*, const QString& title, const QString& folder, const QString&) {
    calls.push_back({"open_files", title, folder});
    if (path_lists.empty()) return {};
    QStringList chosen = path_lists.front();
    path_lists.pop_front();
    return chosen;
}
QString RecordingPrompts::folder(QWidget*, const QString& title, const QString& folder) {
    calls.push_back({"folder", title, folder});
    return next_path(paths);
}
std::optional<QString> RecordingPrompts::item(QWidget*, const QString& title, const QString& label,
                                              const QStringList&, int, bool) {
    calls.push_back({"item", title, label});
    // A queued nullopt is a scripted cancel and is used up like a text: with "A" and nullopt
    // queued, the first call gives "A", the second cancels and the third gets item_answer.
    if (!item_answers.empty()) {
        const bool given = item_answers.front().has_value();
        // Copied out before pop_front, which destroys the entry.
        const QString text = given ? *item_answers.front() : QString();
        item_answers.pop_front();
        if (!given) return std::nullopt;
        return text;
    }
    return item_answer;
}
// The range isn't applied: a scripted 500 comes back even if the prompt allows 0 to 100.
std::optional<int> RecordingPrompts::integer(QWidget*, const QString& title, const QString& label, int, int, int) {
    calls.push_back({"integer", title, label});
    if (!integer_answers.empty()) {
        std::optional<int> answer = integer_answers.front();
        integer_answers.pop_front();
        return answer;
    }
    return integer_answer;
}
std::optional<double> RecordingPrompts::real(QWidget*, const QString& title, const QString& label, double, double,
                                             double, int) {
    calls.push_back({"real", title, label});
    if (real_answers.empty()) return std::nullopt;
    std::optional<double> answer = real_answers.front();
    real_answers.pop_front();
    return answer;
}
QColor RecordingPrompts::color(QWidget*, const QColor& initial, const QString& title) {
    // name() gives "#rrggbb" without alpha, so half-transparent red is recorded as "#ff0000".
    calls.push_back({"color", title, initial.name()});
    return color_answer;
}

std::optional<QString> RecordingPrompts::text(QWidget*, const QString& title, const QString& label,
                                              const QString& value) {
    calls.push_back({"text", title, label});
    // The call keeps the label, so the proposed value is stored apart, at the same position among
    // the text calls.
    text_values.push_back(value);
    if (!text_answers.empty()) {
        const bool given = text_answers.front().has_value();
        const QString answer = given ? *text_answers.front() : QString();
        text_answers.pop_front();
        if (!given) return std::nullopt;
        return answer;
    }
    return text_answer;
}
int RecordingPrompts::choice(QWidget*, const QString& title, const QString& text, const QStringList& buttons,
                             int default_button) {
    calls.push_back({"choice", title, text});
    choice_buttons.emplace_back(buttons, default_button);
    if (!choice_answers.empty()) {
        const int answer = choice_answers.front();
        choice_answers.pop_front();
        return answer;
    }
    return choice_answer;
}

// Returns copies in call order. The kind must match exactly; a misspelt one gives an empty list,
// not an error.
std::vector<RecordingPrompts::Call> RecordingPrompts::of(const QString& kind) const {
    std::vector<Call> found;
    for (const Call& call : calls)
        if (call.kind == kind) found.push_back(call);
    return found;
}

}  // namespace orva::test
