#include "threads/threads.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace {

std::atomic<int> startsLeft{-1};  // -1: no limit but the system's

}  // namespace

bool StartThread(std::vector<std::thread>& threads, const std::function<void()>& work)
{
    if (startsLeft.load() >= 0 && startsLeft.fetch_sub(1) <= 0) return false;
    // std::thread reports a thread the system refuses, and the vector a
    // failed allocation, by exceptions; they end here.
    try {
        threads.emplace_back(work);
        return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

void LimitThreadStarts(int count) { startsLeft.store(count); }

namespace {

int CountUsableProcessors()
{
    int count = static_cast<int>(std::thread::hardware_concurrency());
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int allowed = 0;
        for (; process; process &= process - 1) ++allowed;
        count = allowed;
    }
#elif defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) count = CPU_COUNT(&allowed);
    // A quota of the control group (cgroup v2): "max 100000", or "150000
    // 100000" for one and a half processors' time, which two bands cannot
    // both use.
    if (std::FILE* limit = std::fopen("/sys/fs/cgroup/cpu.max", "r")) {
        long long quota = 0, period = 0;
        if (std::fscanf(limit, "%lld %lld", &quota, &period) == 2 && quota > 0 && period > 0) {
            count = std::min<long long>(count, quota / period > 0 ? quota / period : 1);
        }
        std::fclose(limit);
    }
#endif
    return count > 0 ? count : 1;
}

}  // namespace

int UsableProcessors()
{
    static const int usable = CountUsableProcessors();
    return usable;
}
