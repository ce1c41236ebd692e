// The network lock: a second taker is refused and told who holds it, waits on the clock it is
// given, and gets the lock once the first lets go. The second taker runs on its own thread, as a
// Windows mutex is its owner thread's to take again.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/NetworkLock.h"

namespace {

using platform::LockHolder;
using platform::LockOutcome;
using platform::NetworkLock;

class NetworkLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = platform::NetworkLockName(
            "Test adapter", std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
#ifndef _WIN32
        folder_ = std::filesystem::path(::testing::TempDir()) / ("cv-locks-" + std::to_string(getpid()));
        setenv("CORVALINTA_LOCK_DIR", folder_.c_str(), 1);
#endif
    }
    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    static LockHolder Self(long pid, const std::string& command) {
        LockHolder holder;
        holder.pid = pid;
        holder.command = command;
        holder.startedAt = "2027-01-03T02:20:44.000Z";
        return holder;
    }
    // One attempt by another owner; its outcome and what it was told.
    LockOutcome OtherTries(NetworkLock& other, uint32_t waitMs, platform::IClock& clock, LockHolder* holder) {
        LockOutcome outcome = LockOutcome::Failed;
        std::string error;
        std::thread([&] {
            outcome = other.Take(name_, Self(2, "cvfw verify"), waitMs, clock, holder, &error);
        }).join();
        return outcome;
    }

    std::string name_;
    std::filesystem::path folder_;
};

TEST_F(NetworkLockTest, ASecondTakerIsToldWhoHoldsIt) {
    platform::VirtualClock clock(1'000'000);
    NetworkLock first;
    std::string error;
    LockHolder holder;
    ASSERT_EQ(first.TryTake(name_, Self(1234, "cvfw program"), &holder, &error), LockOutcome::Taken) << error;
    EXPECT_TRUE(first.Taken());

    NetworkLock second;
    EXPECT_EQ(OtherTries(second, 0, clock, &holder), LockOutcome::Held);
    EXPECT_EQ(holder.Describe(), "pid 1234 (cvfw program, since 2027-01-03T02:20:44.000Z)");
    EXPECT_FALSE(second.Taken());

    // --wait-lock: attempts on the clock until the time is up, then the same refusal.
    const uint32_t before = clock.GetTickCount();
    EXPECT_EQ(OtherTries(second, 5000, clock, &holder), LockOutcome::Held);
    EXPECT_GE(clock.GetTickCount() - before, 5000u);
    EXPECT_EQ(holder.pid, 1234);

    first.Release();
    EXPECT_EQ(OtherTries(second, 0, clock, &holder), LockOutcome::Taken);
    EXPECT_TRUE(second.Taken());
}

TEST_F(NetworkLockTest, NamesAndHolderLines) {
    EXPECT_EQ(platform::NetworkLockName("Ethernet 1", "02.5C.A7.00.00.01"), "Ethernet-1_02.5C.A7.00.00.01");
    EXPECT_EQ(platform::NetworkLockName("../../etc/x", "a/b"), "..-..-etc-x_a-b");
    EXPECT_LE(platform::NetworkLockName(std::string(500, 'a'), "n").size(), 120u);

    LockHolder read;
    ASSERT_TRUE(platform::ParseLockHolderLine(platform::LockHolderLine(Self(77, "cvfw\tprogram\nx")), &read));
    EXPECT_EQ(read.pid, 77);
    EXPECT_EQ(read.command, "cvfw program x");
    for (const char* line : {"", "garbage", "0\tt\tc", "-5\tt\tc", "12x\tt\tc", "12\tonly"})
        EXPECT_FALSE(platform::ParseLockHolderLine(line, &read)) << line;
    EXPECT_EQ(LockHolder().Describe(), "another run (it has not named itself yet)");
}

}  // namespace
