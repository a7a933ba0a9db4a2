// Starting threads where the system may have none to give.
#pragma once

#include <functional>
#include <thread>
#include <vector>

// Starts `work` on a new thread and adds it to `threads`; false when no
// thread can be started (the system's limit on processes, no memory), and
// the caller then does the work on the threads it has.  No exception leaves
// it.
bool StartThread(std::vector<std::thread>& threads, const std::function<void()>& work);

// The processors this process may run on: those its affinity allows, and
// no more than a CPU quota of its control group grants (Linux); on Windows
// those of its affinity mask.  At least 1.  A fill is split into no more
// bands than this, since a band without a processor of its own only costs.
int UsableProcessors();

// For tests: from now on only `count` more threads start, and every later
// StartThread fails as when the system refuses; -1 lifts the limit.
void LimitThreadStarts(int count);

// Runs `work(k)` for k from 0 to `bands` - 1, each on a thread of its own but
// band 0, which runs on the calling thread, and returns once all are done.
// The bands that no thread could be started for run on the calling thread
// after its own.
template <typename Work>
void RunInBands(int bands, const Work& work)
{
    std::vector<std::thread> threads;
    int started = 1;
    for (; started < bands; ++started) {
        if (!StartThread(threads, [&work, started] { work(started); })) break;
    }
    work(0);
    for (int k = started; k < bands; ++k) work(k);
    for (std::thread& thread : threads) thread.join();
}
