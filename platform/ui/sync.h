#pragma once
// Calls from worker threads into the GUI thread. The GUI thread never blocks on a worker: it waits for
// one in a local event loop, so the worker's synchronised calls keep being served.
#include <functional>

class QThread;

// Runs `fn` on the GUI thread and returns when it is done; on the GUI thread itself it runs at once.
// An exception thrown by `fn` is thrown again in the calling thread.
void Synchronize(const std::function<void()>& fn);

// Waits for the thread to finish while serving the GUI thread's events (synchronised calls included).
void WaitServingGui(QThread& thread);
