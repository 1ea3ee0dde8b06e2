// The single-instance decision and hand-over, between real processes.
#include "shell/services/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace si = corvala::single_instance;

namespace {

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/corvala-si-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        folder_ = templ;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

// Serves hand-overs on a thread and collects them.
struct Collector {
    std::mutex mutex;
    std::vector<si::HandOver> received;
    void start(int fd) {
        std::thread([this, fd] {
            si::serve(fd, [this](si::HandOver h) {
                std::lock_guard lock(mutex);
                received.push_back(std::move(h));
            });
        }).detach();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return received.size();
    }
};

// Runs `decide` in a child process; returns its exit status (0 when it handed over).
pid_t spawn_second(const std::filesystem::path& folder, std::vector<std::string> args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        auto decision = si::decide(folder, "test.app", args, "/some/cwd");
        ::_exit(decision && !decision->primary ? 0 : 3);
    }
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(SingleInstance, SecondProcessHandsOverEveryArgumentByteForByte) {
    auto primary = si::decide(folder_, "test.app", {"first"}, "/");
    ASSERT_TRUE(primary) << primary.error().description();
    ASSERT_TRUE(primary->primary);
    Collector collector;
    collector.start(primary->listen_fd);

    const std::vector<std::string> args = {"/usr/bin/corvala_desktop",
                                           "",
                                           "corvala://p/my project",
                                           std::string("a\0b", 3),
                                           "line\nbreak",
                                           "\xff\xfe not utf-8",
                                           std::string(100000, 'x')};
    EXPECT_EQ(wait_exit(spawn_second(folder_, args)), 0);
    ASSERT_EQ(collector.count(), 1u);
    EXPECT_EQ(collector.received[0].args, args);
    EXPECT_EQ(collector.received[0].cwd, "/some/cwd");
}

// The kernel lets a program start with up to 6 MiB of argument strings (128 KiB each at
// most), so tens of thousands of arguments: all of them reach the primary.
TEST_F(SingleInstance, TheLargestArgumentListsALaunchCanHaveAreHandedOverWhole) {
    auto primary = si::decide(folder_, "test.app", {"first"}, "/");
    ASSERT_TRUE(primary && primary->primary);
    Collector collector;
    collector.start(primary->listen_fd);

    std::vector<std::string> many = {"exe"};
    for (int i = 0; i < 20000; ++i)
        many.push_back("corvala://p/" + std::to_string(i));
    std::vector<std::string> large = {"exe"};
    for (int i = 0; i < 44; ++i)
        large.push_back(std::string(128 * 1024 - 1, static_cast<char>('a' + i % 26)));
    for (const auto& args : {many, large}) {
        EXPECT_EQ(wait_exit(spawn_second(folder_, args)), 0);
        ASSERT_EQ(collector.count(), args == many ? 1u : 2u);
        EXPECT_TRUE(collector.received.back().args == args);
    }
}

TEST_F(SingleInstance, ManyLaunchesAtOnceEndWithOnePrimaryAndEveryHandOverDelivered) {
    constexpr int kLaunches = 20;
    // Every process races for the lock at the same moment; exactly one stays primary
    // (exit status 7 below), the others hand over and exit 0.
    std::vector<pid_t> pids;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    for (int i = 0; i < kLaunches; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            char go;
            ::close(ready[1]);
            (void)::read(ready[0], &go, 1);
            auto decision = si::decide(folder_, "test.app", {"exe", std::to_string(i)}, "/");
            if (!decision) ::_exit(3);
            if (!decision->primary) ::_exit(0);
            // The primary counts what it receives and reports it through its exit status.
            std::atomic<int> got{0};
            std::thread([&got, fd = decision->listen_fd] {
                si::serve(fd, [&got](si::HandOver) { ++got; });
            }).detach();
            for (int waited = 0; waited < 1000 && got < kLaunches - 1; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::_exit(got == kLaunches - 1 ? 7 : 8);
        }
        pids.push_back(pid);
    }
    ::close(ready[0]);
    ::close(ready[1]);  // releases every child at once
    int primaries = 0, handed_over = 0;
    for (pid_t pid : pids) {
        int code = wait_exit(pid);
        if (code == 7) ++primaries;
        if (code == 0) ++handed_over;
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(handed_over, kLaunches - 1);
}

TEST_F(SingleInstance, KilledPrimaryLeavesNothingThatBlocksTheNextStart) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t primary = ::fork();
    if (primary == 0) {
        auto decision = si::decide(folder_, "test.app", {"exe"}, "/");
        char ok = decision && decision->primary ? '1' : '0';
        (void)::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    ::kill(primary, SIGKILL);
    wait_exit(primary);
    // The socket file is still there, stale; the lock went with the process.
    EXPECT_TRUE(std::filesystem::exists(folder_ / "test.app.sock"));
    auto next = si::decide(folder_, "test.app", {"exe"}, "/");
    ASSERT_TRUE(next) << next.error().description();
    EXPECT_TRUE(next->primary);
}

TEST_F(SingleInstance, MalformedMessagesAreDroppedAndServingGoesOn) {
    auto primary = si::decide(folder_, "test.app", {"first"}, "/");
    ASSERT_TRUE(primary && primary->primary);
    Collector collector;
    collector.start(primary->listen_fd);

    auto send_raw = [&](const std::string& bytes) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, (folder_ / "test.app.sock").c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char ack;
        (void)::recv(fd, &ack, 1, 0);  // closed without an answer
        ::close(fd);
    };
    send_raw("");
    send_raw("GET / HTTP/1.1\r\n\r\n");
    send_raw(std::string("CVL1\xff\xff\xff\xff", 8));                   // an absurd argument count
    send_raw(std::string("CVL1\x01\x00\x00\x00\xff\xff\xff\x7f", 12));  // an absurd length
    EXPECT_EQ(collector.count(), 0u);
    EXPECT_EQ(wait_exit(spawn_second(folder_, {"exe", "corvala://p/x"})), 0);
    ASSERT_EQ(collector.count(), 1u);
    EXPECT_EQ(collector.received[0].args[1], "corvala://p/x");
}

TEST_F(SingleInstance, OtherIdentifiersDoNotSeeEachOther) {
    auto a = si::decide(folder_, "test.app", {"exe"}, "/");
    auto b = si::decide(folder_, "other.app", {"exe"}, "/");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->primary);
    EXPECT_TRUE(b->primary);
}
