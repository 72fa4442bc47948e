// Operating-system threads behind opaque handles with the semantics the threading classes
// expect: a handle outlives its thread, can be waited on again and keeps the exit code.
#pragma once

namespace ZELM::Common::Platform {

using ThreadFunction = int (*)(void*);

// Starts a thread running function(parameter). The name is cut to what the operating system
// accepts and set on the new thread; a stack size of 0 (or less) means the default, and a
// size below the safe floor is raised to it. Returns an owned handle, or null when the
// thread could not be created.
void* createThread(ThreadFunction function, void* parameter, const char* name, int stackSize);

// A handle that stands for whichever thread uses it (never to be closed).
void* currentThreadPseudoHandle();
bool isPseudoThreadHandle(const void* handle);

// Blocks until the thread has ended entirely: its exit hooks and thread-local destructors have
// run and nothing of it runs any more. False when the handle cannot be waited on (the pseudo
// handle: a thread waiting for itself would never return). Several threads may wait at once,
// and the handle may be closed as soon as one of their waits has returned: a wait still on its
// way out touches nothing of the handle any more. exitCode, when given, receives the code.
bool waitForThread(void* handle, int* exitCode = nullptr);
// Gives up the handle; the thread itself is not affected. One never waited for runs on by itself,
// and still gives its last blocks back through the library's allocators when it ends.
void closeThreadHandle(void* handle);

// Ends the calling thread with that exit code (its handle then reports the code).
[[noreturn]] void exitCurrentThread(int exitCode);
void sleepMilliseconds(unsigned int milliseconds);
// The kernel's identifier of the calling thread.
int currentThreadId();

// Priority levels as the threading classes number them; true when the level is one the
// platform knows. An unprivileged process may be refused a raise; the level is kept anyway.
bool setThreadPriority(void* handle, int priority);
int getThreadPriority(void* handle);

// The number of processors available to the process (at least 1).
unsigned int processorCount();

} // namespace ZELM::Common::Platform
