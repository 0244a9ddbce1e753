// What the engine editor tests share: a project with the screens Principal and Alarmas on a
// tag table of its own, a private data root, the recording prompts, a recorder of the
// project's `changed`, and a driver that answers the next nested modal dialog.
#pragma once
#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/action_editor_dialog.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/signal_recorder.h"

namespace orva::test {

class EngineEditorTest : public DialogTest {
protected:
    EngineEditorTest() : project(&tags) {
        project.add_screen("Alarmas");
        tags.add("Nivel", "", "INT", "SIM", 40);
        tags.add("Motor.RPM", "", "REAL", "SIM", 1200.0);
        changed = std::make_unique<SignalRecorder<>>(&project, &HmiProject::changed);
    }

    // Runs `op`; the first modal dialog it opens is handed to `step` (which accepts or
    // rejects it). Fails the test when no dialog came up.
    template <typename D>
    static void answer_next(const std::function<void(D&)>& step, const std::function<void()>& op) {
        ModalDriver driver([step](QWidget* modal) {
            auto* dialog = qobject_cast<D*>(modal);
            if (!dialog) {
                ADD_FAILURE() << "unexpected modal " << modal->metaObject()->className();
                if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
                return;
            }
            step(*dialog);
        });
        op();
        EXPECT_TRUE(driver.fired());
    }

    // The action editor step: adds one action under each event given as `events` (key ->
    // count) and applies.
    static std::function<void(ActionEditorDialog&)> add_actions(std::vector<std::pair<const char*, int>> events) {
        return [events](ActionEditorDialog& editor) {
            for (const auto& [event, count] : events) {
                editor.event_choice()->select_key(QString::fromUtf8(event));
                editor.tag_choice()->setEditText(QStringLiteral("Nivel"));
                for (int i = 0; i < count; ++i) editor.add_action();
            }
            editor.accept();
        };
    }

    ScopedDataRoot root;
    TagStore tags;
    HmiProject project;
    std::unique_ptr<SignalRecorder<>> changed;  // from the end of the set-up on
};

}  // namespace orva::test
