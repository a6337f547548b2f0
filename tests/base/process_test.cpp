#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>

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
