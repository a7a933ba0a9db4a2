#include "cli/ending.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// The temporary files being written: one place per file in flight.  A file
// is published before it is created and withdrawn only once it is gone or
// renamed, so an ending at any moment finds every file it must remove;
// removing a name that does not exist (yet, or any more) is harmless.
// Everything a handler reads is a lock-free atomic, or a path that its owner
// cannot withdraw, and so free, while a handler holds it.
enum PlaceState : int {
    kFree,     // no file
    kClaimed,  // its owner is filling in the path
    kHeld,     // the path names a file in flight
    kTaken,    // a handler is removing the file, and the process is ending
};
struct PendingPlace {
    std::atomic<int> state{kFree};
    char* path = nullptr;
};
PendingPlace places[kMostPendingOutputs];
static_assert(std::atomic<int>::is_always_lock_free, "read from signal handlers");
static_assert(std::atomic<bool>::is_always_lock_free, "read from signal handlers");

// Set once the process is ending on a signal: from then on no temporary file
// is created.  `creating` counts the threads between their look at `ending`
// and the creation of their file, which the handler waits for.
std::atomic<bool> ending{false};
std::atomic<int> creating{0};

#ifdef _WIN32
// Windows runs the handlers on a thread of their own: nothing waits.
struct HeldSignals {};
void HoldEndingSignals(HeldSignals&) {}
void ReleaseEndingSignals(const HeldSignals&) {}
void PauseBriefly() { Sleep(1); }
void RemoveFile(const char* path)
{
    const std::wstring wide = WidePath(path);
    if (!wide.empty()) DeleteFileW(wide.c_str());
}
#else
// The signals after which the temporary files are removed.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A handler runs on the thread that the signal interrupts: while a thread
// creates a file, the ending signals wait, so that no handler runs on a
// thread whose creation it would wait for.
struct HeldSignals {
    sigset_t previous;
};
void HoldEndingSignals(HeldSignals& held)
{
    sigset_t endingSignals;
    sigemptyset(&endingSignals);
    for (int signalNumber : kEndingSignals) sigaddset(&endingSignals, signalNumber);
    pthread_sigmask(SIG_BLOCK, &endingSignals, &held.previous);
}
void ReleaseEndingSignals(const HeldSignals& held) { pthread_sigmask(SIG_SETMASK, &held.previous, nullptr); }
void PauseBriefly()
{
    const timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, nullptr);
}
void RemoveFile(const char* path) { unlink(path); }
#endif

// This thread's file in flight: its place, from the notice of its creation
// to that of its end (a job writes one file at a time); and whether its
// creation is under way, holding the ending signals.
thread_local int filePlace = -1;
thread_local bool inCreation = false;
thread_local HeldSignals held;

void EndCreation()
{
    if (!inCreation) return;
    inCreation = false;
    creating.fetch_sub(1);
    ReleaseEndingSignals(held);
}

// Takes a free place for the file; -1 when every place is taken.
int Publish(const char* path)
{
    for (int place = 0; place < kMostPendingOutputs; ++place) {
        int expected = kFree;
        if (places[place].state.compare_exchange_strong(expected, kClaimed)) {
            places[place].path = strdup(path);
            places[place].state.store(places[place].path ? kHeld : kFree);
            return places[place].path ? place : -1;
        }
    }
    return -1;
}

void Withdraw(int place)
{
    int expected = kHeld;
    if (!places[place].state.compare_exchange_strong(expected, kClaimed)) {
        // A handler is removing the file and then ends the process; the path
        // it reads must stay until then.
        for (;;) PauseBriefly();
    }
    std::free(places[place].path);
    places[place].path = nullptr;
    places[place].state.store(kFree);
}

int Notify(void*, int event, const char* path)
{
    switch (event) {
    case kTemporaryCreating:
        HoldEndingSignals(held);
        creating.fetch_add(1);
        inCreation = true;
        filePlace = ending.load() ? -1 : Publish(path);
        if (filePlace < 0) {
            EndCreation();
            return 1;
        }
        return 0;
    case kTemporaryCreated:
        EndCreation();
        return 0;
    default:  // kTemporaryGone: renamed, removed, or never made
        EndCreation();
        if (filePlace >= 0) Withdraw(filePlace);
        filePlace = -1;
        return 0;
    }
}

// From now on no temporary file is created; once the creations under way
// are done, removes every temporary file being written.  Safe in a signal
// handler, and on several threads at once (each file is removed once).
void EndPendingFiles()
{
    ending.store(true);
    // The creations under way end within a few system calls; a creation
    // stuck for longer (a folder on a server that does not answer) is not
    // waited for past about two seconds.
    for (int waited = 0; creating.load() > 0 && waited < 2000; ++waited) PauseBriefly();
    for (PendingPlace& place : places) {
        int expected = kHeld;
        if (place.state.compare_exchange_strong(expected, kTaken)) RemoveFile(place.path);
    }
}

#ifdef _WIN32
// Ctrl-C, Ctrl-Break, closing the console, logging off and shutting down all
// end the process once the handlers have run; the temporary files go first.
BOOL WINAPI RemoveAndEnd(DWORD)
{
    EndPendingFiles();
    return FALSE;  // the next handler, in the end the system's, ends the process
}
#else
extern "C" void RemoveAndEnd(int signalNumber)
{
    EndPendingFiles();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}
#endif

}  // namespace

void RemoveTemporaryFilesOnSignals()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(RemoveAndEnd, TRUE);
#else
    for (int signalNumber : kEndingSignals) {
        struct sigaction action {};
        action.sa_handler = RemoveAndEnd;
        sigemptyset(&action.sa_mask);
        // Keep a signal that the caller chose to ignore ignored.
        struct sigaction previous {};
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signalNumber, &action, nullptr);
    }
#endif
}

TemporaryNotice EndingNotice() { return {Notify, nullptr}; }
