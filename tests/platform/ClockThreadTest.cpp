/*
 * Checks the clock that runs on virtual time and the worker thread that runs on real time. The
 * clock moves on by its reads, sleeps and timed-out waits, so a 50-second wait costs the test
 * nothing. The thread tests order their steps with events and use the 10-second limits only to
 * avoid hanging.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/Clock.h"
#include "platform/Thread.h"

using namespace platform;

TEST(VirtualClock, ReadsStepAndSleepsJumpAhead) {
    VirtualClock clock(10'000'000, 1'000);
    int64_t frequency = 0;
    EXPECT_TRUE(clock.QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency, 10'000'000);
    int64_t a = clock.QueryPerformanceCounter();
    int64_t b = clock.QueryPerformanceCounter();
    EXPECT_EQ(b - a, 10);  // one 1 us step at 10 MHz
    uint32_t t = clock.GetTickCount();
    clock.Sleep(250);
    EXPECT_EQ(clock.GetTickCount() - t, 250u);
    EXPECT_EQ(clock.SleptMs(), 250u);
}

TEST(VirtualClock, WithoutACounter) {
    // A frequency of 0 stands for a machine without a counter: the query fails and still
    // overwrites the -1.
    VirtualClock clock(0);
    int64_t frequency = -1;
    EXPECT_FALSE(clock.QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency, 0);
    EXPECT_EQ(clock.QueryPerformanceCounter(), 0);
}

TEST(VirtualClock, TickCountWrapsAt32Bits) {
    VirtualClock clock;
    // 5 ms before the millisecond count reaches 2^32. Sleeping 10 ms carries it past zero to about
    // 5, and the unsigned difference is still 10.
    clock.SetNowNs((uint64_t{1} << 32) * 1'000'000 - 5'000'000);
    uint32_t before = clock.GetTickCount();
    clock.Sleep(10);
    EXPECT_LT(clock.GetTickCount(), before);
    EXPECT_EQ(clock.GetTickCount() - before, 10u);
}

TEST(VirtualClock, EventWaitTimesOutInVirtualTime) {
    VirtualClock clock;
    Event event;
    EXPECT_FALSE(clock.WaitForEvent(event, 50000));
    EXPECT_EQ(clock.SleptMs(), 50000u);
    event.Set();
    // An event already set returns at once, so the slept total does not grow.
    EXPECT_TRUE(clock.WaitForEvent(event, 50000));
    EXPECT_EQ(clock.SleptMs(), 50000u);
    event.Reset();
    EXPECT_FALSE(event.IsSet());
}

TEST(WorkerThread, RunsTheBodyAndJoinsWhenReleased) {
    std::atomic<int> runs{0};
    Event go;
    // The body waits for go, which keeps the thread alive while IsRunning is asked. Releasing the
    // worker joins it, so runs is final when it is read.
    auto worker = std::make_unique<WorkerThread>([&] {
        go.WaitFor(10'000);
        ++runs;
    });
    EXPECT_TRUE(worker->IsRunning());
    go.Set();
    worker.reset();
    EXPECT_EQ(runs.load(), 1);
}

TEST(WorkerThread, BodyMayReleaseItsOwnHandle) {
    std::unique_ptr<WorkerThread> handle;
    Event created, done;
    // The body waits for created so that handle is assigned before it is reset. The thread here
    // destroys its own object and cannot join itself; done tells the test when handle may be read.
    handle = std::make_unique<WorkerThread>([&] {
        created.WaitFor(10'000);
        handle.reset();
        done.Set();
    });
    created.Set();
    ASSERT_TRUE(done.WaitFor(10'000));
    EXPECT_EQ(handle, nullptr);
}
