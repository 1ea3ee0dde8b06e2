// One running process per application identifier and user session.
//
// The primary process holds an exclusive flock() on "<id>.lock" in the user's runtime
// folder and listens on the Unix socket "<id>.sock" beside it. The kernel drops the lock
// when the process ends, however it ends, so nothing stale survives a crash: the next start
// takes the lock and replaces the old socket file. A later process that cannot take the lock
// connects, hands over its arguments and working directory, waits for the primary's
// acknowledgement and exits with status 0 — without loading the toolkit.
//
// Message (all integers little-endian u32): "CVL1", argc, argc × (length, bytes),
// (length, bytes) of the working directory. Answer: one byte 'k'.
#include "shell/services/single_instance.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "corvala/settings.h"

namespace corvala::single_instance {

namespace {

constexpr char kMagic[4] = {'C', 'V', 'L', '1'};
// Linux starts a program with at most 6 MiB of argument and environment strings, each of
// them counted with its terminator and pointer: every argument list fits in this, together
// with its 4-byte lengths and the working directory.
constexpr std::size_t kMaxMessageBytes = 8u * 1024 * 1024;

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

bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool read_u32(int fd, std::uint32_t& v) {
    unsigned char b[4];
    if (!read_all(fd, b, 4)) return false;
    v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
        std::uint32_t(b[3]) << 24;
    return true;
}

// A length and its bytes; both are paid from `budget`, so a message can hold no more texts
// than its size allows.
bool read_text(int fd, std::string& out, std::size_t& budget) {
    std::uint32_t len = 0;
    if (budget < 4 || !read_u32(fd, len)) return false;
    budget -= 4;
    if (len > budget) return false;
    budget -= len;
    out.resize(len);
    return len == 0 || read_all(fd, out.data(), len);
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(addr.sun_path)) return make_error("socket path too long: " + text);
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

// Hands the arguments to the primary. Fails when nobody listens (yet).
Status hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& args,
                 const std::string& cwd) {
    auto addr = socket_address(socket_path);
    if (!addr) return addr.error();
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return os_error("socket");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0)
        return os_error("connect " + socket_path.native());
    std::string message(kMagic, sizeof(kMagic));
    put_u32(message, static_cast<std::uint32_t>(args.size()));
    for (const auto& arg : args) {
        put_u32(message, static_cast<std::uint32_t>(arg.size()));
        message += arg;
    }
    put_u32(message, static_cast<std::uint32_t>(cwd.size()));
    message += cwd;
    if (!write_all(fd.get(), message.data(), message.size())) return os_error("send");
    // The primary acknowledges once the hand-over is queued for its UI thread, which it
    // starts doing only when its windows exist. Wait long for a busy primary: a give-up and
    // resend would deliver the same hand-over twice. A primary that ends without answering
    // closes the connection, and the caller tries again at once.
    timeval timeout{60, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char ack = 0;
    if (!read_all(fd.get(), &ack, 1) || ack != 'k') return make_error("no acknowledgement");
    return {};
}

// Reads one hand-over from an accepted connection of the same user.
std::optional<HandOver> read_hand_over(int fd) {
    ucred peer{};
    socklen_t len = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid())
        return std::nullopt;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char magic[4];
    if (!read_all(fd, magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return std::nullopt;
    std::uint32_t argc = 0;
    std::size_t budget = kMaxMessageBytes;
    // Each argument takes at least its 4-byte length.
    if (!read_u32(fd, argc) || argc > budget / 4) return std::nullopt;
    HandOver hand_over;
    for (std::uint32_t i = 0; i < argc; ++i) {
        std::string arg;
        if (!read_text(fd, arg, budget)) return std::nullopt;
        hand_over.args.push_back(std::move(arg));
    }
    if (!read_text(fd, hand_over.cwd, budget)) return std::nullopt;
    return hand_over;
}

}  // namespace

Result<std::filesystem::path> runtime_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid())
        return std::filesystem::path(runtime);
    // No runtime folder: a private folder of the user's own in /tmp.
    std::filesystem::path folder = "/tmp/corvala-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return os_error("mkdir " + folder.native());
    if (::lstat(folder.c_str(), &st) != 0) return os_error("stat " + folder.native());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return make_error("unsafe runtime folder " + folder.native());
    return folder;
}

Result<Decision> decide(const std::filesystem::path& folder, const std::string& identifier,
                        const std::vector<std::string>& args, const std::string& cwd) {
    const std::filesystem::path lock_path = folder / (identifier + ".lock");
    const std::filesystem::path socket_path = folder / (identifier + ".sock");
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return os_error("open " + lock_path.native());
    // A primary may be between taking the lock and listening, or just ending: retry for a
    // while, taking the lock ourselves as soon as it is free.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string last_error;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlink(socket_path.c_str());
            auto addr = socket_address(socket_path);
            if (!addr) return addr.error();
            Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (listener.get() < 0) return os_error("socket");
            if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr),
                       sizeof(sockaddr_un)) != 0)
                return os_error("bind " + socket_path.native());
            ::chmod(socket_path.c_str(), 0600);
            if (::listen(listener.get(), 128) != 0) return os_error("listen");
            Decision decision;
            decision.primary = true;
            decision.lock_fd = lock.release();
            decision.listen_fd = listener.release();
            return decision;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return os_error("flock " + lock_path.native());
        auto sent = hand_over(socket_path, args, cwd);
        if (sent) return Decision{};
        last_error = sent.error().description();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return make_error("no running instance answered: " + last_error);
}

void serve(int listen_fd, std::function<void(HandOver)> deliver) {
    for (;;) {
        int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            return;
        }
        Fd fd(conn);
        auto message = read_hand_over(fd.get());
        if (!message) continue;
        deliver(std::move(*message));
        const char ack = 'k';
        (void)write_all(fd.get(), &ack, 1);
    }
}

}  // namespace corvala::single_instance
