#pragma once
// Ties a test's child process to the test: the child is killed when the test process dies
// (a CI time-out, Ctrl+C on ctest), so no program outlives its test.

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace orva::test {

inline void die_with_test(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

}  // namespace orva::test
