#ifndef VELA_PARENT_SESSION_H
#define VELA_PARENT_SESSION_H

// The parent project's own library: one session with the server on `pipeName` (register,
// execute, deregister), each reply printed. Returns 0, or 1 after printing the error.
int RunParentSession(const char* pipeName);

#endif
