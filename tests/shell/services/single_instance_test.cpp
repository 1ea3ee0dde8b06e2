// The single-instance decision and hand-over, between real processes.
#include "shell/services/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace si = corvala::single_instance;

namespace {

class SingleInstance : public ::testing::Test {
  protected:
    const corvala::test::TempFolder temp_{"corvala-si"};
    const std::filesystem::path folder_ = temp_.path();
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
    // The listener answers a launch just before it delivers: the launch may end first.
    std::size_t wait_for(std::size_t n) {
        for (int i = 0; i < 500 && count() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return count();
    }
};

si::HandOver message(std::vector<std::string> args) {
    return si::HandOver{std::move(args), "/", "", ""};
}

// Runs `decide` in a child process; returns its exit status (0 when it handed over).
pid_t spawn_second(const std::filesystem::path& folder, std::vector<std::string> args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        auto decision = si::decide(folder, "test.app", si::HandOver{args, "/some/cwd", "", ""});
        ::_exit(decision && decision->role == si::Role::HandedOver ? 0 : 3);
    }
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Forks `launches` children that all start `child(i)` at the same moment (released together
// through a pipe) and exit with what it returns; the children's exit statuses, in order.
std::vector<int> race(int launches, const std::function<int(int)>& child) {
    std::vector<pid_t> pids;
    int ready[2];
    if (::pipe(ready) != 0) return {};
    for (int i = 0; i < launches; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            char go;
            ::close(ready[1]);
            // End of file is the release; an error means the race never started.
            if (::read(ready[0], &go, 1) < 0) ::_exit(4);
            ::_exit(child(i));
        }
        pids.push_back(pid);
    }
    ::close(ready[0]);
    ::close(ready[1]);  // releases every child at once
    std::vector<int> codes;
    for (pid_t pid : pids)
        codes.push_back(wait_exit(pid));
    return codes;
}

}  // namespace

TEST_F(SingleInstance, SecondProcessHandsOverEveryArgumentByteForByte) {
    auto primary = si::decide(folder_, "test.app", message({"first"}));
    ASSERT_TRUE(primary) << primary.error().description();
    ASSERT_TRUE(primary->role == si::Role::Primary);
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
    ASSERT_EQ(collector.wait_for(1u), 1u);
    EXPECT_EQ(collector.received[0].args, args);
    EXPECT_EQ(collector.received[0].cwd, "/some/cwd");
}

// The kernel lets a program start with up to 6 MiB of argument strings (128 KiB each at
// most), so tens of thousands of arguments: all of them reach the primary.
TEST_F(SingleInstance, TheLargestArgumentListsALaunchCanHaveAreHandedOverWhole) {
    auto primary = si::decide(folder_, "test.app", message({"first"}));
    ASSERT_TRUE(primary && primary->role == si::Role::Primary);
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
        ASSERT_EQ(collector.wait_for(args == many ? 1u : 2u), args == many ? 1u : 2u);
        EXPECT_TRUE(collector.received.back().args == args);
    }
}

TEST_F(SingleInstance, ManyLaunchesAtOnceEndWithOnePrimaryAndEveryHandOverDelivered) {
    constexpr int kLaunches = 20;
    // Every process races for the lock at the same moment; exactly one stays primary
    // (exit status 7 below), the others hand over and exit 0.
    const std::vector<int> codes = race(kLaunches, [&](int i) {
        auto decision = si::decide(folder_, "test.app", message({"exe", std::to_string(i)}));
        if (!decision) return 3;
        if (decision->role != si::Role::Primary) return 0;
        // The primary counts what it receives and reports it through its exit status (the
        // count outlives this function: the serving thread runs until the child exits).
        static std::atomic<int> got{0};
        std::thread([fd = decision->listen_fd] {
            si::serve(fd, [](si::HandOver) { ++got; });
        }).detach();
        for (int waited = 0; waited < 1000 && got < kLaunches - 1; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return got == kLaunches - 1 ? 7 : 8;
    });
    ASSERT_EQ(codes.size(), static_cast<std::size_t>(kLaunches));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 7), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), kLaunches - 1);
}

TEST_F(SingleInstance, KilledPrimaryLeavesNothingThatBlocksTheNextStart) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t primary = ::fork();
    if (primary == 0) {
        auto decision = si::decide(folder_, "test.app", message({"exe"}));
        char ok = decision && decision->role == si::Role::Primary ? '1' : '0';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(5);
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
    auto next = si::decide(folder_, "test.app", message({"exe"}));
    ASSERT_TRUE(next) << next.error().description();
    EXPECT_EQ(next->role, si::Role::Primary);
}

TEST_F(SingleInstance, MalformedMessagesAreDroppedAndServingGoesOn) {
    auto primary = si::decide(folder_, "test.app", message({"first"}));
    ASSERT_TRUE(primary && primary->role == si::Role::Primary);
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
    ASSERT_EQ(collector.wait_for(1u), 1u);
    EXPECT_EQ(collector.received[0].args[1], "corvala://p/x");
}

TEST_F(SingleInstance, OtherIdentifiersDoNotSeeEachOther) {
    auto a = si::decide(folder_, "test.app", message({"exe"}));
    auto b = si::decide(folder_, "other.app", message({"exe"}));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->role, si::Role::Primary);
    EXPECT_EQ(b->role, si::Role::Primary);
}

// ---- the message ---------------------------------------------------------------------------

TEST(HandOverMessage, EveryBeginningWaitsForMoreAndTheWholeMessageReadsBack) {
    const si::HandOver cases[] = {
        {{"exe"}, "/", "", ""},
        {{"exe", "", std::string("a\0b", 3), "corvala://p/x"}, "/home/u", "", ""},
        {{"exe", "corvala://p/x"}, "/w", "openbox-12-host-corvala-0_TIME42", ""},
        {{"exe"}, "/w", "", "wayland-token-123"},
        {{}, "", "id-1", "tok-2"},
    };
    for (const si::HandOver& c : cases) {
        const std::string wire = si::encode(c);
        for (std::size_t cut = 0; cut < wire.size(); ++cut) {
            auto partial = si::parse(std::string_view(wire).substr(0, cut));
            ASSERT_TRUE(partial) << "cut at " << cut << ": " << partial.error().description();
            EXPECT_FALSE(*partial) << "cut at " << cut;
        }
        // Bytes after the message (none are sent today) do not change it.
        for (const std::string& bytes : {wire, wire + "later"}) {
            auto whole = si::parse(bytes);
            ASSERT_TRUE(whole && *whole);
            EXPECT_EQ((*whole)->args, c.args);
            EXPECT_EQ((*whole)->cwd, c.cwd);
            EXPECT_EQ((*whole)->startup_id, c.startup_id);
            EXPECT_EQ((*whole)->activation_token, c.activation_token);
        }
    }
}

// The entries travel after a NUL in the working directory's text, so the message of an
// older launch (no NUL) still reads, and a primary that knows no entries reads a newer one.
TEST(HandOverMessage, WorkingDirectoryEntries) {
    auto read_cwd = [](const std::string& text) {
        si::HandOver h{{"exe"}, "", "", ""};
        std::string wire = si::encode(h);
        wire.resize(wire.size() - 4);  // the empty working directory's length
        for (int i = 0; i < 4; ++i)
            wire.push_back(static_cast<char>((text.size() >> (8 * i)) & 0xff));
        auto parsed = si::parse(wire + text);
        EXPECT_TRUE(parsed && *parsed);
        return parsed && *parsed ? **parsed : si::HandOver{};
    };
    struct Case {
        std::string text, cwd, startup_id, token;
    };
    const Case cases[] = {
        {"/older/launch", "/older/launch", "", ""},
        {std::string("/w\0DESKTOP_STARTUP_ID=abc_TIME1", 31), "/w", "abc_TIME1", ""},
        {std::string("/w\0XDG_ACTIVATION_TOKEN=t\0DESKTOP_STARTUP_ID=s", 46), "/w", "s", "t"},
        {std::string("/w\0UNKNOWN=1\0\0", 15), "/w", "", ""},
        {std::string("/w\0DESKTOP_STARTUP_ID=has space", 31), "/w", "", ""},
        {std::string("/w\0DESKTOP_STARTUP_ID=", 22), "/w", "", ""},
        {std::string("/w\0DESKTOP_STARTUP_ID=line\nbreak", 32), "/w", "", ""},
        {std::string("/w\0XDG_ACTIVATION_TOKEN=", 24) + std::string(513, 'x'), "/w", "", ""},
        {std::string("/w\0XDG_ACTIVATION_TOKEN=", 24) + std::string(512, 'x'), "/w", "",
         std::string(512, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const si::HandOver h = read_cwd(c.text);
        EXPECT_EQ(h.cwd, c.cwd);
        EXPECT_EQ(h.startup_id, c.startup_id);
        EXPECT_EQ(h.activation_token, c.token);
    }
}

TEST(HandOverMessage, WhatCannotBecomeAMessageIsAnError) {
    const std::string bad[] = {
        "GET / HTTP/1.1\r\n",
        "X",
        std::string("CVL2\x01\x00\x00\x00", 8),
        std::string("CVL1\xff\xff\xff\xff", 8),                   // an absurd argument count
        std::string("CVL1\x01\x00\x00\x00\xff\xff\xff\x7f", 12),  // an absurd length
        std::string("CVL1\x01\x00\x00\x00\x00\x00\x90\x00", 12),  // 9 MiB: over the bound
    };
    for (const std::string& bytes : bad) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(si::parse(bytes));
    }
}

// ---- peers that do not behave ----------------------------------------------------------------

namespace {

int connect_raw(const std::filesystem::path& socket_path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Thirty idle connections and one that trickles a byte now and then are read side by side
// with a real launch, which is answered while they are still open (the listener's deadline
// for one connection is kConnectionDeadline; serving one after the other would wait for it).
TEST_F(SingleInstance, IdleAndTricklingPeersDoNotDelayARealHandOver) {
    auto primary = si::decide(folder_, "test.app", message({"first"}));
    ASSERT_TRUE(primary && primary->role == si::Role::Primary);
    Collector collector;
    collector.start(primary->listen_fd);

    std::vector<int> idle;
    for (int i = 0; i < 30; ++i)
        idle.push_back(connect_raw(folder_ / "test.app.sock"));
    const int trickler = connect_raw(folder_ / "test.app.sock");
    ASSERT_GE(trickler, 0);
    ASSERT_EQ(::send(trickler, "C", 1, MSG_NOSIGNAL), 1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_exit(spawn_second(folder_, {"exe", "corvala://p/real"})), 0);
    const double took = seconds_since(start);
    EXPECT_LT(took, std::chrono::duration<double>(si::kConnectionDeadline).count() / 2);
    ASSERT_EQ(collector.wait_for(1u), 1u);
    EXPECT_EQ(collector.received[0].args[1], "corvala://p/real");

    // The trickler's message is still incomplete: it gets no answer, and its deadline ends it.
    ASSERT_EQ(::send(trickler, "V", 1, MSG_NOSIGNAL), 1);
    timeval limit{static_cast<time_t>(si::kConnectionDeadline.count() / 1000 + 5), 0};
    ::setsockopt(trickler, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char byte = 0;
    EXPECT_EQ(::recv(trickler, &byte, 1, 0), 0) << "closed without an answer";
    ::close(trickler);
    for (int fd : idle)
        ::close(fd);
    EXPECT_EQ(collector.count(), 1u);
}

// More waiting connections than the listener reads at once: the oldest give way.
TEST_F(SingleInstance, AFloodOfIdleConnectionsGivesWayToARealHandOver) {
    auto primary = si::decide(folder_, "test.app", message({"first"}));
    ASSERT_TRUE(primary && primary->role == si::Role::Primary);
    Collector collector;
    collector.start(primary->listen_fd);
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i)
        idle.push_back(connect_raw(folder_ / "test.app.sock"));
    EXPECT_EQ(wait_exit(spawn_second(folder_, {"exe", "corvala://p/after-flood"})), 0);
    ASSERT_EQ(collector.wait_for(1u), 1u);
    for (int fd : idle)
        ::close(fd);
}

// A primary that takes the connection (the kernel's backlog does) but never answers: the
// launch gives up at its deadline with an error, and so does the next one.
TEST_F(SingleInstance, APrimaryThatNeverAnswersEndsTheLaunchAtItsDeadline) {
    auto primary = si::decide(folder_, "test.app", message({"first"}));
    ASSERT_TRUE(primary && primary->role == si::Role::Primary);
    for (int round = 0; round < 2; ++round) {
        const auto start = std::chrono::steady_clock::now();
        auto second =
            si::decide(folder_, "test.app", message({"exe"}), std::chrono::milliseconds(400));
        const double took = seconds_since(start);
        ASSERT_FALSE(second);
        EXPECT_NE(second.error().description().find("did not acknowledge"), std::string::npos)
            << second.error().description();
        EXPECT_LT(took, 5.0);
    }
}

TEST_F(SingleInstance, AFolderWhereTheLockCannotBeMadeIsUnusable) {
    auto decision = si::decide(folder_ / "missing", "test.app", message({"exe"}));
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->role, si::Role::Unusable);
    EXPECT_NE(decision->reason.find("missing"), std::string::npos) << decision->reason;
}

// Every launch must arrive at the same folder from the same $XDG_RUNTIME_DIR, whatever state
// the folder is in; the private folder is the answer only where the runtime folder cannot be.
TEST_F(SingleInstance, TheFolderFollowsTheRuntimeDirectorysValueWhateverItsState) {
    auto fallback = si::private_folder();
    ASSERT_TRUE(fallback) << fallback.error().description();
    std::filesystem::create_directories(folder_ / "own");
    std::filesystem::create_directories(folder_ / "locked");
    ::chmod((folder_ / "locked").c_str(), 0500);
    { std::ofstream(folder_ / "a-file") << "x"; }
    std::filesystem::create_symlink(folder_ / "own", folder_ / "link");
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> value;  // nullopt: unset
        std::filesystem::path expected;
        bool made;  // the folder exists afterwards with mode 0700
    };
    const std::vector<Case> cases = {
        {"unset", std::nullopt, *fallback, false},
        {"empty", std::filesystem::path(), *fallback, false},
        {"relative", "run/user", *fallback, false},
        {"own folder", folder_ / "own", folder_ / "own", false},
        {"a link to an own folder", folder_ / "link", folder_ / "link", false},
        {"missing", folder_ / "missing", folder_ / "missing", true},
        {"missing, parents too", folder_ / "a/b/c", folder_ / "a/b/c", true},
        {"a file", folder_ / "a-file", *fallback, false},
        {"under a file", folder_ / "a-file/run", *fallback, false},
        // Root makes folders in a mode-0500 parent all the same.
        {"missing in a folder that takes none", folder_ / "locked/run",
         root ? folder_ / "locked/run" : *fallback, root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.value ? c.value->native() : "";
        auto first = si::runtime_folder(c.value ? text.c_str() : nullptr);
        auto second = si::runtime_folder(c.value ? text.c_str() : nullptr);
        ASSERT_TRUE(first) << first.error().description();
        ASSERT_TRUE(second) << second.error().description();
        EXPECT_EQ(*first, c.expected);
        EXPECT_EQ(*second, *first) << "a second launch agrees";
        if (c.made) {
            struct stat st {};
            ASSERT_EQ(::stat(first->c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
}

TEST_F(SingleInstance, AHolderInAnotherFolderTakesTheLaunchAndAFreeLockIsNobody) {
    // No lock file there: nobody.
    auto none = si::hand_over_to_holder(folder_, "test.app", message({"a"}));
    ASSERT_TRUE(none) << none.error().description();
    EXPECT_FALSE(*none);
    // A primary holds the lock: the launch is handed to it.
    auto primary = si::decide(folder_, "test.app", message({"primary"}));
    ASSERT_TRUE(primary && primary->role == si::Role::Primary);
    Collector collector;
    collector.start(primary->listen_fd);
    auto taken = si::hand_over_to_holder(folder_, "test.app", message({"corvala://p/x"}));
    ASSERT_TRUE(taken) << taken.error().description();
    ASSERT_TRUE(*taken);
    EXPECT_EQ((*taken)->role, si::Role::HandedOver);
    ASSERT_EQ(collector.wait_for(1), 1u);
    EXPECT_EQ(collector.received[0].args, std::vector<std::string>{"corvala://p/x"});
    // The primary ends (its lock file stays behind): the lock is free, nobody holds it, and
    // the probe leaves it free for the next start.
    ::close(primary->lock_fd);
    auto after = si::hand_over_to_holder(folder_, "test.app", message({"b"}));
    ASSERT_TRUE(after) << after.error().description();
    EXPECT_FALSE(*after);
    auto next = si::decide(folder_, "test.app", message({"next"}));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->role, si::Role::Primary);
    si::release(*next);
}

// Primaries that end while launches race to hand over to them: a launch becomes primary only
// once the one before has ended, never beside it. Each primary marks its time with a file made
// with O_EXCL and removes it before it ends (the kernel drops its lock after that); a second
// primary while the mark is there would find it.
TEST_F(SingleInstance, PrimariesThatEndUnderALoadOfLaunchesNeverOverlap) {
    constexpr int kLaunches = 40;
    const std::filesystem::path mark = folder_ / "primary-now";
    const std::vector<int> codes = race(kLaunches, [&](int i) {
        // Some start a moment later, so that launches meet primaries in every phase.
        std::this_thread::sleep_for(std::chrono::milliseconds((i % 8) * 3));
        auto decision = si::decide(folder_, "test.app", message({"exe", std::to_string(i)}),
                                   std::chrono::milliseconds(20000));
        if (!decision) return 3;
        if (decision->role != si::Role::Primary) return 0;
        const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return 9;  // another primary is running
        ::close(fd);
        // Serves for a moment (some launches hand over), then ends without a word.
        std::thread([fd = decision->listen_fd] { si::serve(fd, [](si::HandOver) {}); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 4 * 5));
        ::unlink(mark.c_str());
        return 7;
    });
    ASSERT_EQ(codes.size(), static_cast<std::size_t>(kLaunches));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 9), 0) << "two primaries at once";
    EXPECT_GE(std::count(codes.begin(), codes.end(), 7), 1);
    EXPECT_EQ(std::count_if(codes.begin(), codes.end(),
                            [](int code) { return code != 0 && code != 7 && code != 9; }),
              0)
        << "launches that neither handed over nor became primary";
}
