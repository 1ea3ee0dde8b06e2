// One running process per application identifier and user session.
//
// The primary process holds an exclusive flock() on "<id>.lock" in the user's runtime
// folder and listens on the Unix socket "<id>.sock" beside it. The kernel drops the lock
// when the process ends, however it ends, so nothing stale survives a crash: the next start
// takes the lock and replaces the old socket file. A later process that cannot take the lock
// connects, hands over its arguments, working directory and activation token, waits for the
// primary's acknowledgement and exits with status 0 — without loading the toolkit.
//
// The service (services::single_instance) makes that decision first thing at start and hands
// what later launches bring to the UI thread.
#include "shell/services/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "corvala/settings.h"
#include "shell/services/services.h"

namespace corvala::single_instance {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMagic[4] = {'C', 'V', 'L', '1'};
// Linux starts a program with at most 6 MiB of argument and environment strings, each of
// them counted with its terminator and pointer: every argument list fits in this, together
// with its 4-byte lengths and the working directory.
constexpr std::size_t kMaxMessageBytes = 8u * 1024 * 1024;
// Connections the primary reads at once, and the bytes it holds for all of them together.
constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kMaxBufferedBytes = 24u * 1024 * 1024;
// Startup ids and activation tokens are short printable words; anything else is ignored.
constexpr std::size_t kMaxTokenBytes = 512;
constexpr std::string_view kStartupIdEntry = "DESKTOP_STARTUP_ID=";
constexpr std::string_view kActivationTokenEntry = "XDG_ACTIVATION_TOKEN=";

Error os_error(const std::string& what) {
    return make_error(what + ": " + std::strerror(errno));
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left + 1, INT_MAX));
}

// Waits until `fd` is ready for `events` (or has failed); false once the deadline passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) {
        return std::uint32_t(static_cast<unsigned char>(bytes[at + i]));
    };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

bool is_token(std::string_view text) {
    if (text.empty() || text.size() > kMaxTokenBytes) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// The working directory's text: the directory, then the NUL-separated entries.
void read_working_directory(std::string_view text, HandOver& out) {
    std::size_t nul = text.find('\0');
    out.cwd = std::string(text.substr(0, nul));
    while (nul != std::string_view::npos) {
        text.remove_prefix(nul + 1);
        nul = text.find('\0');
        const std::string_view entry = text.substr(0, nul);
        if (entry.starts_with(kStartupIdEntry) && is_token(entry.substr(kStartupIdEntry.size())))
            out.startup_id = std::string(entry.substr(kStartupIdEntry.size()));
        if (entry.starts_with(kActivationTokenEntry) &&
            is_token(entry.substr(kActivationTokenEntry.size())))
            out.activation_token = std::string(entry.substr(kActivationTokenEntry.size()));
    }
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(addr.sun_path)) return make_error("socket path too long: " + text);
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

// One try at handing over. Retry: nobody listens (yet), or the primary let the connection go
// without reading or answering it (it was ending, or too busy); try again while time is left.
// GiveUp: the primary took the connection but did not answer in time; a second try could
// deliver the same hand-over twice.
struct Attempt {
    enum Outcome { Done, Retry, GiveUp } outcome;
    std::string reason;
};

Attempt hand_over(const std::filesystem::path& socket_path, const std::string& message,
                  Clock::time_point deadline) {
    auto addr = socket_address(socket_path);
    if (!addr) return {Attempt::GiveUp, addr.error().description()};
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return {Attempt::GiveUp, os_error("socket").description()};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0)
        return {Attempt::Retry, os_error("connect " + socket_path.native()).description()};
    std::string_view rest = message;
    while (!rest.empty()) {
        const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(fd.get(), POLLOUT, deadline))
                return {Attempt::GiveUp, "the running instance did not read the hand-over"};
            continue;
        }
        return {Attempt::Retry, os_error("send").description()};
    }
    // The primary answers as soon as the hand-over is queued for its UI thread, from a thread
    // of its own, so the answer does not wait for the primary's windows or its UI.
    for (;;) {
        if (!wait_ready(fd.get(), POLLIN, deadline))
            return {Attempt::GiveUp, "the running instance did not acknowledge the hand-over"};
        char ack = 0;
        const ssize_t n = ::recv(fd.get(), &ack, 1, 0);
        if (n == 1 && ack == 'k') return {Attempt::Done, {}};
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return {Attempt::Retry, "the running instance closed the connection without an answer"};
    }
}

Decision unusable(const std::string& reason) {
    Decision decision;
    decision.role = Role::Unusable;
    decision.reason = reason;
    return decision;
}

// ---- the primary's listener ----------------------------------------------------------------

struct Connection {
    Fd fd;
    std::string bytes;
    Clock::time_point deadline;
};

std::size_t buffered(const std::vector<Connection>& open) {
    std::size_t total = 0;
    for (const auto& c : open)
        total += c.bytes.size();
    return total;
}

// Reads what one connection has sent; false when it is finished (answered, or dropped as
// malformed, too large or closed early).
bool read_some(Connection& c, std::size_t others_bytes,
               const std::function<void(HandOver)>& deliver) {
    char chunk[64 * 1024];
    const ssize_t n = ::recv(c.fd.get(), chunk, sizeof(chunk), 0);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    c.bytes.append(chunk, static_cast<std::size_t>(n));
    if (c.bytes.size() > kMaxMessageBytes || others_bytes + c.bytes.size() > kMaxBufferedBytes)
        return false;
    auto message = parse(c.bytes);
    if (!message) return false;
    if (!*message) return true;
    // Answered first: a launch that gave up waiting has closed its end, and what it handed
    // over is dropped rather than acted on after it said it failed.
    const char ack = 'k';
    if (::send(c.fd.get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
        deliver(std::move(**message));
    return false;
}

// Takes every waiting connection of the same user; the oldest unfinished one gives way when
// too many are open.
void accept_waiting(int listen_fd, std::vector<Connection>& open) {
    for (;;) {
        const int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
                if (!open.empty()) {
                    open.erase(open.begin());
                    continue;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return;
        }
        Fd fd(conn);
        ucred peer{};
        socklen_t len = sizeof(peer);
        if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid())
            continue;
        if (open.size() >= kMaxConnections) open.erase(open.begin());
        open.push_back(Connection{std::move(fd), {}, Clock::now() + kConnectionDeadline});
    }
}

}  // namespace

// ---- the message -------------------------------------------------------------------------------

std::string encode(const HandOver& message) {
    std::string out(kMagic, sizeof(kMagic));
    put_u32(out, static_cast<std::uint32_t>(message.args.size()));
    for (const auto& arg : message.args) {
        put_u32(out, static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    std::string cwd = message.cwd;
    if (!message.startup_id.empty())
        cwd.append(1, '\0').append(kStartupIdEntry).append(message.startup_id);
    if (!message.activation_token.empty())
        cwd.append(1, '\0').append(kActivationTokenEntry).append(message.activation_token);
    put_u32(out, static_cast<std::uint32_t>(cwd.size()));
    out += cwd;
    return out;
}

Result<std::optional<HandOver>> parse(std::string_view bytes) {
    const std::string_view magic(kMagic, sizeof(kMagic));
    if (bytes.size() < magic.size())
        return magic.starts_with(bytes) ? Result<std::optional<HandOver>>(std::nullopt)
                                        : make_error("not a hand-over message");
    if (!bytes.starts_with(magic)) return make_error("not a hand-over message");
    std::size_t at = magic.size();
    if (bytes.size() < at + 4) return std::optional<HandOver>();
    const std::uint32_t argc = get_u32(bytes, at);
    at += 4;
    // Each argument takes at least its 4-byte length.
    if (argc > kMaxMessageBytes / 4) return make_error("too many arguments");
    // Lengths first: a message still arriving costs no copies.
    std::vector<std::string_view> texts;
    for (std::uint64_t i = 0; i <= argc; ++i) {
        if (bytes.size() < at + 4) return std::optional<HandOver>();
        const std::uint32_t len = get_u32(bytes, at);
        at += 4;
        if (len > kMaxMessageBytes || at + len > kMaxMessageBytes)
            return make_error("hand-over message too large");
        if (bytes.size() < at + len) return std::optional<HandOver>();
        texts.push_back(bytes.substr(at, len));
        at += len;
    }
    HandOver message;
    message.args.assign(texts.begin(), texts.end() - 1);
    read_working_directory(texts.back(), message);
    return std::optional<HandOver>(std::move(message));
}

// ---- folders
// -------------------------------------------------------------------------------------

Result<std::filesystem::path> private_folder(bool make) {
    std::filesystem::path folder = "/tmp/corvala-" + std::to_string(::getuid());
    if (make && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return os_error("mkdir " + folder.native());
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return os_error("stat " + folder.native());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return make_error("unsafe runtime folder " + folder.native());
    return folder;
}

namespace {

// mkdir -p with mode 0700 for every folder it makes; what cannot be made shows in the stat
// that follows.
void make_folders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

}  // namespace

Result<std::filesystem::path> runtime_folder(const char* runtime) {
    if (!runtime || runtime[0] != '/') return private_folder();
    const std::filesystem::path folder(runtime);
    struct stat st {};
    if (::stat(runtime, &st) != 0 && errno == ENOENT) make_folders(folder);
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return folder;
    return private_folder();
}

Result<std::filesystem::path> runtime_folder() {
    return runtime_folder(std::getenv("XDG_RUNTIME_DIR"));
}

// ---- the decision
// --------------------------------------------------------------------------------

struct Turn {
    enum Kind { Free, Unlockable, HandedOver } kind = Free;
    int error = 0;  // flock's errno when Unlockable
};

// Hands `wire` over to the process holding `lock`. A primary may be between taking the lock
// and listening, or just ending: retries until the deadline, and takes the lock as soon as it
// is free (Free: this process holds it now).
Result<Turn> hand_over_while_held(int lock, const std::filesystem::path& socket_path,
                                  const std::string& wire, Clock::time_point deadline) {
    std::string last_error = "no answer";
    for (;;) {
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) return Turn{};
        if (errno != EWOULDBLOCK && errno != EINTR) return Turn{Turn::Unlockable, errno};
        auto attempt = hand_over(socket_path, wire, deadline);
        if (attempt.outcome == Attempt::Done) return Turn{Turn::HandedOver};
        if (attempt.outcome == Attempt::GiveUp) return make_error(attempt.reason);
        last_error = attempt.reason;
        if (Clock::now() >= deadline)
            return make_error("no running instance answered: " + last_error);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Result<Decision> decide(const std::filesystem::path& folder, const std::string& identifier,
                        const HandOver& message, std::chrono::milliseconds budget) {
    const std::filesystem::path lock_path = folder / (identifier + ".lock");
    const std::filesystem::path socket_path = folder / (identifier + ".sock");
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return unusable(os_error("open " + lock_path.native()).description());
    const auto turn =
        hand_over_while_held(lock.get(), socket_path, encode(message), Clock::now() + budget);
    if (!turn) return turn.error();
    if (turn->kind == Turn::HandedOver) return Decision{};
    if (turn->kind == Turn::Unlockable)
        return unusable("flock " + lock_path.native() + ": " + std::strerror(turn->error));
    // Closing `lock` on a failure below lets the next process try this folder too (and fall
    // back as this one does).
    auto addr = socket_address(socket_path);
    if (!addr) return unusable(addr.error().description());
    ::unlink(socket_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return unusable(os_error("socket").description());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0)
        return unusable(os_error("bind " + socket_path.native()).description());
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(listener.get(), 128) != 0) return unusable(os_error("listen").description());
    Decision decision;
    decision.role = Role::Primary;
    decision.lock_fd = lock.release();
    decision.listen_fd = listener.release();
    return decision;
}

Result<std::optional<Decision>> hand_over_to_holder(const std::filesystem::path& folder,
                                                    const std::string& identifier,
                                                    const HandOver& message,
                                                    std::chrono::milliseconds budget) {
    const std::filesystem::path lock_path = folder / (identifier + ".lock");
    const std::filesystem::path socket_path = folder / (identifier + ".sock");
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (lock.get() < 0) return std::optional<Decision>();
    const auto turn =
        hand_over_while_held(lock.get(), socket_path, encode(message), Clock::now() + budget);
    if (!turn) return turn.error();
    // A free lock: nobody runs there (any more).
    if (turn->kind != Turn::HandedOver) return std::optional<Decision>();
    return std::optional<Decision>(Decision{});
}

void release(Decision& decision) {
    if (decision.listen_fd >= 0) ::close(std::exchange(decision.listen_fd, -1));
    if (decision.lock_fd >= 0) ::close(std::exchange(decision.lock_fd, -1));
}

// ---- serving -----------------------------------------------------------------------------------

void serve(int listen_fd, std::function<void(HandOver)> deliver) {
    const int flags = ::fcntl(listen_fd, F_GETFL);
    if (flags < 0 || ::fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
    std::vector<Connection> open;
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Clock::now();
        std::erase_if(open, [&](const Connection& c) { return c.deadline <= now; });
        int timeout = -1;
        fds.assign(1, pollfd{listen_fd, POLLIN, 0});
        for (const auto& c : open) {
            fds.push_back(pollfd{c.fd.get(), POLLIN, 0});
            const int left = remaining_ms(c.deadline);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        const int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (fds[0].revents & POLLNVAL) return;
        std::vector<bool> keep(open.size(), true);
        std::size_t total = buffered(open);
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (fds[i + 1].revents == 0) continue;
            const std::size_t before = open[i].bytes.size();
            keep[i] = read_some(open[i], total - before, deliver);
            total = total - before + (keep[i] ? open[i].bytes.size() : 0);
        }
        std::size_t i = 0;
        std::erase_if(open, [&](const Connection&) { return !keep[i++]; });
        if (fds[0].revents & POLLIN) accept_waiting(listen_fd, open);
    }
}

}  // namespace corvala::single_instance

// ---- the service ------------------------------------------------------------------------

namespace corvala::services {

namespace {

std::string current_directory() {
    std::string buf(4096, '\0');
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// Hand-overs the listener has taken and the UI thread has not seen yet. The listener
// acknowledges a hand-over once it is here; the UI thread takes all that wait at once, so a
// flood of launches costs it one turn, not one per launch.
struct Inbox {
    std::mutex mutex;
    std::deque<single_instance::HandOver> waiting;
    std::size_t waiting_bytes = 0;
    App* app = nullptr;  // set once the UI runs
    bool drain_posted = false;
};

// A flood keeps the newest hand-overs: the UI acts on the last link of a burst anyway.
constexpr std::size_t kMaxWaitingHandOvers = 256;
constexpr std::size_t kMaxWaitingBytes = 64u * 1024 * 1024;

struct SecondInstance {
    SecondInstanceHandler handler;
    std::shared_ptr<Inbox> inbox;
};

std::size_t size_of(const single_instance::HandOver& h) {
    std::size_t size = h.cwd.size() + h.startup_id.size() + h.activation_token.size();
    for (const auto& arg : h.args)
        size += arg.size() + 4;
    return size;
}

void drain(App& app, const std::shared_ptr<Inbox>& inbox) {
    std::deque<single_instance::HandOver> batch;
    {
        std::lock_guard lock(inbox->mutex);
        batch.swap(inbox->waiting);
        inbox->waiting_bytes = 0;
        inbox->drain_posted = false;
    }
    for (const auto& h : batch)
        deliver_second_instance(app, h.args, h.cwd,
                                ActivationToken{h.startup_id, h.activation_token});
}

// With the inbox locked.
void post_drain(const std::shared_ptr<Inbox>& inbox) {
    if (!inbox->app || inbox->drain_posted || inbox->waiting.empty()) return;
    inbox->drain_posted = true;
    App* app = inbox->app;
    app->backend().post([app, inbox] { drain(*app, inbox); });
}

void receive(const std::shared_ptr<Inbox>& inbox, single_instance::HandOver hand_over) {
    std::lock_guard lock(inbox->mutex);
    inbox->waiting_bytes += size_of(hand_over);
    inbox->waiting.push_back(std::move(hand_over));
    while (inbox->waiting.size() > kMaxWaitingHandOvers ||
           (inbox->waiting_bytes > kMaxWaitingBytes && inbox->waiting.size() > 1)) {
        inbox->waiting_bytes -= size_of(inbox->waiting.front());
        inbox->waiting.pop_front();
    }
    post_drain(inbox);
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Whether $XDG_RUNTIME_DIR now names a folder this launch could use, where it did not before.
bool runtime_folder_came(const std::filesystem::path& private_folder) {
    auto now = single_instance::runtime_folder();
    return now && *now != private_folder && ::access(now->c_str(), W_OK | X_OK) == 0;
}

// The decision in the runtime folder, or in the private /tmp folder where the lock or the
// socket cannot be made there (a read-only or full runtime folder). Launches of one session
// may see the runtime folder in different states (one that came after the first launch, or
// one made read-only or writable meanwhile): a primary in the runtime folder first hands over
// to one that runs in the private folder, and one that took the private folder goes back
// to the runtime folder when that came in the meantime. The runtime folder's lock is taken
// before the private folder's, never the other way round, so no two launches wait on each
// other.
Result<single_instance::Decision> decide_anywhere(const single_instance::HandOver& message) {
    using single_instance::Decision;
    using single_instance::Role;
    const std::string id = settings::kAppIdentifier;
    for (int round = 0;; ++round) {
        auto folder = single_instance::runtime_folder();
        if (!folder) return Decision{Role::Unusable, -1, -1, folder.error().description()};
        auto fallback = single_instance::private_folder(false);
        std::error_code same_error;
        if (!fallback || !std::filesystem::equivalent(*folder, *fallback, same_error)) {
            auto decision = single_instance::decide(*folder, id, message);
            if (decision && decision->role == Role::Primary && fallback) {
                auto there = single_instance::hand_over_to_holder(*fallback, id, message);
                if (!there || *there) single_instance::release(*decision);
                if (!there) return there.error();
                if (*there) return **there;
            }
            if (!decision || decision->role != Role::Unusable) return decision;
            fallback = single_instance::private_folder();
            if (!fallback) {
                decision->reason += "; " + fallback.error().description();
                return decision;
            }
            auto second = single_instance::decide(*fallback, id, message);
            if (second && second->role == Role::Unusable)
                second->reason = decision->reason + "; " + second->reason;
            return second;
        }
        // The runtime folder is missing (and cannot be made), unset or not the user's own.
        auto decision = single_instance::decide(*fallback, id, message);
        if (decision && decision->role == Role::Primary && round < 2 &&
            runtime_folder_came(*fallback)) {
            single_instance::release(*decision);
            continue;
        }
        return decision;
    }
}

[[noreturn]] void end_launch(int code, const std::string& line) {
    if (!line.empty()) std::fprintf(stderr, "corvala: %s\n", line.c_str());
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

void deliver_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd,
                             const ActivationToken& token) {
    auto* state = app.try_state<SecondInstance>();
    if (!state || !state->handler) return;
    if (app.has_backend() && (!token.startup_id.empty() || !token.xdg_token.empty()))
        app.backend().set_activation_token(token);
    state->handler(app, args, cwd);
}

Service single_instance(SecondInstanceHandler handler, std::vector<std::string> argv) {
    Service service;
    service.name = "single-instance";
    service.needs_backend = false;
    service.init = [handler = std::move(handler), argv = std::move(argv)](App& self) -> Status {
        using single_instance::Role;
        single_instance::HandOver message{argv, current_directory(),
                                          environment("DESKTOP_STARTUP_ID"),
                                          environment("XDG_ACTIVATION_TOKEN")};
        auto decision = decide_anywhere(message);
        if (!decision)
            end_launch(1, "Corvala is already running but did not take this launch (" +
                              decision.error().description() + ")");
        if (decision->role == Role::HandedOver) end_launch(0, "");
        if (decision->role == Role::Unusable)
            end_launch(1, "cannot make the single-instance lock and socket: " + decision->reason);
        // Serving starts at once, so later launches are answered while this one still builds
        // its windows; what they hand over waits for the UI.
        auto inbox = std::make_shared<Inbox>();
        std::thread([inbox, fd = decision->listen_fd] {
            single_instance::serve(fd, [inbox](single_instance::HandOver hand_over) {
                receive(inbox, std::move(hand_over));
            });
        }).detach();
        self.manage(SecondInstance{handler, inbox});
        self.activate_handler = [](App& app) { deliver_second_instance(app, {}, ""); };
        return {};
    };
    service.on_running = [](App& app) {
        auto* state = app.try_state<SecondInstance>();
        if (!state) return;
        std::lock_guard lock(state->inbox->mutex);
        state->inbox->app = &app;
        post_drain(state->inbox);
    };
    return service;
}

}  // namespace corvala::services
