#include <gtest/gtest.h>

#include <sys/wait.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/process.h"

using namespace veltrane;

TEST(Process, RunCaptureFeedsInputAndCollectsBothOutputs) {
    std::string big(300000, 'x');  // larger than a pipe buffer both ways
    auto r = run_capture({"sh", "-c", "cat; echo oops >&2; exit 3"}, big);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(r->out, big);
    EXPECT_EQ(r->err, "oops\n");
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
    auto r = run_capture({"printf", "%s|", "a b", "$(echo no)", "'q'"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "a b|$(echo no)|'q'|");
}

TEST(Process, MissingProgramIsAnError) {
    auto r = spawn({"/nonexistent/program"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().full().find("couldn't start /nonexistent/program"), std::string::npos);
}

TEST(Process, EnvironmentChangesReachTheChild) {
    SpawnOptions o;
    o.env = {"VELTRANE_PROBE=yes"};
    o.unset_env = {"HOME"};
    auto r = run_capture({"sh", "-c", "echo \"$VELTRANE_PROBE-${HOME:-none}\""}, {}, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "yes-none\n");
}

TEST(Process, WritingToAGoneReaderFailsInsteadOfKilling) {
    SpawnOptions o;
    o.in = Stdio::Pipe;
    auto c = spawn({"true"}, o);
    ASSERT_TRUE(c);
    c->wait();
    auto w = c->write_stdin(std::string(100000, 'a'));
    EXPECT_FALSE(w);
}

TEST(Process, WaitForTimesOutAndKillEnds) {
    auto c = spawn({"sleep", "30"});
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->wait_for(std::chrono::milliseconds(50)));
    c->kill();
    EXPECT_EQ(c->wait(), 128 + 9);
    c->kill();  // a second kill of an ended child is silent
}

TEST(Process, DetachedChildrenAreReaped) {
    ASSERT_TRUE(spawn_detached({"true"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // No zombie child of ours is left.
    int st;
    EXPECT_EQ(waitpid(-1, &st, WNOHANG), -1);
}

// A dropped handle neither waits for its child nor stops it, and the child is still reaped.
TEST(Process, DroppedHandleNeitherWaitsNorKillsAndTheChildIsReaped) {
    auto proc_state = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string all;
        std::getline(stat, all);
        const auto close = all.rfind(')');
        return close == std::string::npos || close + 2 >= all.size() ? '-' : all[close + 2];  // '-': gone
    };
    SpawnOptions o;
    o.in = Stdio::Pipe;
    auto c = spawn({"sh", "-c", "read line; exit 3"}, o);
    ASSERT_TRUE(c) << c.error().full();
    const pid_t pid = c->pid();
    ASSERT_TRUE(c->write_stdin("hold on"));  // no line feed: the child waits for more
    const auto before = std::chrono::steady_clock::now();
    { auto dropped = std::move(*c); }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    // Its input closed with the handle, so the child ends by itself, and nobody leaves it a zombie.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (proc_state(pid) != '-' && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(proc_state(pid), '-');

    auto sleeper = spawn({"sleep", "30"});
    ASSERT_TRUE(sleeper);
    const pid_t sleeping = sleeper->pid();
    { auto dropped = std::move(*sleeper); }
    const char running = proc_state(sleeping);
    EXPECT_TRUE(running != '-' && running != 'Z') << running;  // still running: not killed
    ::kill(sleeping, SIGKILL);
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (proc_state(sleeping) != '-' && std::chrono::steady_clock::now() < later)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(proc_state(sleeping), '-');
}

// A child that is not ours to wait for (reaped elsewhere) counts as ended.
TEST(Process, NoSuchChildCountsAsEnded) {
    auto c = spawn({"true"});
    ASSERT_TRUE(c);
    int st = 0;
    ASSERT_EQ(::waitpid(c->pid(), &st, 0), c->pid());
    EXPECT_EQ(c->try_wait(), -1);
    c->kill();  // silent
    EXPECT_EQ(c->wait(), -1);
}

// A program that leaves a child behind holding its output open is ended with its whole group.
TEST(TimedRun, KillsTheProcessGroup) {
    const auto start = std::chrono::steady_clock::now();
    TimedRun run = run_with_time_limit({"/bin/sh", "-c", "sleep 30 & echo started; wait"}, std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.output.out, "started\n");
}
