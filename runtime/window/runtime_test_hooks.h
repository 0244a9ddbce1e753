// Switches of test builds only (compiled in with ORVA_TEST_HOOKS; no-ops otherwise):
//   ORVA_TEST_TAG_DUMP=<file>     at every runtime tick the file is rewritten atomically with
//                                 {"pid", "timestamp", "tags": {name: {value, quality,
//                                 write_status, write_error, error, driver}}}
//   ORVA_TEST_WINDOW_SHOT=<png>   at every runtime tick the window's picture replaces the file
//                                 (written beside it, then renamed)
//   ORVA_TEST_LOAD_DELAY_MS=<ms>  a project load waits that long on the main thread before the
//                                 project document is read (a slow load)
//   ORVA_TEST_PAUSE_AT=project_load the load is held there until a stop signal
//                                 (platform/process/stop_signals.h)
#pragma once

namespace orva {

class TagStore;
}  // namespace orva

class QWidget;

namespace orva {

namespace runtime_test_hooks {

void dump_tags(const TagStore& tags);
void shoot_window(QWidget& window);
void delay_load();

}  // namespace runtime_test_hooks
}  // namespace orva
