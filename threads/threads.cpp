#include "threads/threads.h"

#include <atomic>
#include <new>
#include <system_error>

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
