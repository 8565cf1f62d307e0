// Debug output on POSIX: the system log at debug level, and standard error when asked for.
//
// The system log is reached over its datagram socket, connected once. When there is no
// system log the connection is tried again at most every 10 s, never per line: the C
// library's syslog() would open and close a socket for every line then.
#include "os/debug.h"
#include "os/thread.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace os {

namespace {

constexpr const char* kSystemLogPath = "/dev/log";
constexpr int kUserDebug = 8 + 7; // facility LOG_USER, priority LOG_DEBUG
constexpr uint64_t kRetryUs = 10'000'000;

void write_all(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n <= 0) {
            return;
        }
        text += n;
        size -= static_cast<size_t>(n);
    }
}

// The connection lives in plain globals that are never destroyed (lines may come while the
// process or the library goes away); it is closed when the library is unloaded.
std::mutex g_lock;
int g_fd = -1;
uint64_t g_next_try = 0;

bool connect_now() {
    const uint64_t now = os::tick_us();
    if (now < g_next_try) {
        return false;
    }
    g_next_try = now + kRetryUs;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kSystemLogPath);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    g_fd = fd;
    return true;
}

// "<15>Mmm dd hh:mm:ss TAVJPS32[pid]: ", the local record form the system log reads.
int header(char* out, size_t size) {
    const time_t now = ::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local) == 0) {
        stamp[0] = '\0';
    }
    const int n = std::snprintf(out, size, "<%d>%s TAVJPS32[%d]: ", kUserDebug, stamp,
                                static_cast<int>(::getpid()));
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

void send_to_system_log(const char* text, size_t len) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_fd < 0 && !connect_now()) {
        return;
    }
    char record[4096];
    const int head = header(record, sizeof record);
    if (head < 0) {
        return;
    }
    const size_t room = sizeof record - static_cast<size_t>(head);
    const size_t n = len < room ? len : room;
    std::memcpy(record + head, text, n);
    if (::send(g_fd, record, static_cast<size_t>(head) + n, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno != EAGAIN && errno != EWOULDBLOCK) {
        // The log went away (restarted, say): connect again later, not for every line.
        ::close(g_fd);
        g_fd = -1;
        g_next_try = os::tick_us() + kRetryUs;
    }
}

struct CloseAtUnload {
    ~CloseAtUnload() {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_fd >= 0) {
            ::close(g_fd);
        }
        g_fd = -1;
        g_next_try = UINT64_MAX; // lines after this go to standard error only
    }
} g_close_at_unload;

} // namespace

void debug_output(const char* text) {
    if (text == nullptr) {
        return;
    }
    const size_t size = std::strlen(text);
    // The system log is line based and ends each record itself: a trailing line end of ours
    // would only show up there as escape codes.
    size_t line = size;
    while (line > 0 && (text[line - 1] == '\n' || text[line - 1] == '\r')) {
        --line;
    }
    send_to_system_log(text, line);

    const char* to_stderr = std::getenv("TAVJ2534_DEBUG");
    if (to_stderr != nullptr && std::strcmp(to_stderr, "1") == 0) {
        write_all(STDERR_FILENO, text, size);
    }
}

} // namespace os
