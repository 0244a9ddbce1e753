// The orderly stop of a whole process by SIGTERM and SIGINT, installed first thing at start-up
// so that a stop is kept whenever it arrives: the handler only sets a flag and writes one byte
// to a self-pipe whose read end an event loop watches. Start-up steps ask `stop_signalled`
// between steps; the loop's notifier drains the pipe. Windows: the flag only.
#pragma once

namespace orva::platform {

// Once per process (later calls do nothing). False when the self-pipe could not be made; the
// flag still works then.
bool install_stop_signals();
// SIGHUP counts as a stop request too (after install_stop_signals; programs that end with
// their terminal or session). Windows: nothing.
void install_hangup_as_stop();
bool stop_signalled();
// The pipe's read end (non-blocking, close-on-exec), -1 without one.
int stop_signal_fd();
// Reads what the pipe holds; the flag stays set.
void drain_stop_signal_fd();

// Test builds only: with ORVA_TEST_PAUSE_AT=<step>, the call for that step creates the file
// ORVA_TEST_PAUSE_MARK and waits until a stop is signalled (60 s at most), so that a test can
// stop the process exactly there. Otherwise nothing.
void test_pause_point(const char* step);

}  // namespace orva::platform
