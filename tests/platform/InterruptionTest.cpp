// Interruptions reach the watcher's thread, counted and in order, and the handlers there were
// before come back afterwards.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <mutex>
#include <vector>

#include "platform/Interruption.h"

namespace {

volatile std::sig_atomic_t before = 0;
void Before(int) {
    before = before + 1;
}

TEST(InterruptionWatch, CountsEverySignalOnTheWatcherThread) {
    std::signal(SIGTERM, Before);
    std::mutex mutex;
    std::vector<int> told;
    std::promise<void> third;
    {
        platform::InterruptionWatch watch([&](int count) {
            std::lock_guard<std::mutex> lock(mutex);
            told.push_back(count);
            if (count == 3) third.set_value();
        });
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::raise(sig);
        // The third signal's callback has run once this returns; no time is waited for.
        third.get_future().wait();
        EXPECT_EQ(watch.Count(), 3);
    }
    EXPECT_EQ(told, (std::vector<int>{1, 2, 3}));
    std::raise(SIGTERM);
    EXPECT_EQ(before, 1) << "the handler there was before is back";
    std::signal(SIGTERM, SIG_DFL);
}

}  // namespace
