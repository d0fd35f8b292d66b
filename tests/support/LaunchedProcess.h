#ifndef VELA_TESTS_LAUNCHEDPROCESS_H
#define VELA_TESTS_LAUNCHEDPROCESS_H

// Looking at processes that the library under test started: they are not children of the test,
// so ChildProcess cannot watch them (one implementation per system).

namespace vela_test {

// True while the process runs (a process that has exited but is not yet reaped does not run).
bool ProcessRuns(int pid);

// The parent of a running process, or -1.
int ParentProcessId(int pid);

// Asks the process to end (SIGTERM / TerminateProcess) without waiting.
void EndProcess(int pid);

// The session of this process (POSIX; -1 elsewhere).
int CurrentSessionId();

// True when this process has a child that runs or waits to be reaped. Reaps such a waiting child.
bool HasChildProcesses();

}  // namespace vela_test

#endif
