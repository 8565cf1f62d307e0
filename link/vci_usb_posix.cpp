// Linux backend of CVciUsb: the VCI is a Unix-domain stream socket in
// <root>/devices/{class}/. The first entry, in ascending byte order of the names, that
// accepts is the VCI, and that one connection carries both directions. The reader waits in
// epoll for the connection and a wake-up pipe, which lets DestroyUSB end the wait at once;
// a caller that reads the connection itself takes it out of that wait meanwhile.
#include "link/vci_usb.h"

#include "os/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

struct CVciUsb::Native {
    int device = -1; // the connection
    int out = -1;    // dup of the connection for writing
    int in = -1;     // dup of the connection for reading
    int wakeRead = -1;
    int wakeWrite = -1;
    int epoll = -1; // the reader's wait: `in` (while no caller reads it), wakeRead, aheadEnd
    // A timer that ticks while leases are taken, every kCallerReadsAheadMs: a lease that
    // outlasts a whole tick (no read ended it) ends at the next. So a lease costs no timer
    // call of its own, and a quiet link no tick.
    int aheadEnd = -1;
    // Callers reading `in` themselves (a lease counts as one); the epoll set and its closing
    // are changed under gate.
    std::mutex gate;
    int callers = 0;
    bool leased = false;
    bool ticking = false;
    uint64_t leases = 0;       // leases taken so far
    uint64_t leasesAtTick = 0; // ... at the last tick

    // Under gate, at a tick of aheadEnd.
    void Tick() {
        const bool fresh = leases != leasesAtTick;
        leasesAtTick = leases;
        if (leased && !fresh) {
            leased = false;
            Release();
        } else if (!leased && !fresh) {
            const itimerspec stop{};
            timerfd_settime(aheadEnd, 0, &stop, nullptr);
            ticking = false;
        }
    }

    // Under gate: one caller fewer; the last gives `in` back to the reader.
    void Release() {
        if (callers > 0 && --callers == 0 && epoll >= 0) {
            // Level-triggered: bytes that the callers left wake the reader at once.
            Watch(EPOLLIN);
        }
    }
    void Watch(uint32_t events) const;
};

namespace {

void close_fd(int* fd) {
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

bool watch(int epoll, int op, int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    return ::epoll_ctl(epoll, op, fd, &ev) == 0;
}

} // namespace

// epoll always reports a hang-up or an error of `in`, also while its read events are off.
void CVciUsb::Native::Watch(uint32_t events) const {
    watch(epoll, EPOLL_CTL_MOD, in, events);
}

namespace {

int connect_socket(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string CVciUsb::LookupLocation() {
    return os::root_dir() + "/devices/" + kVciInterfaceClass;
}

CVciUsb::NativePtr CVciUsb::NewNative() {
    return {new Native, [](Native* native) { delete native; }};
}

bool CVciUsb::OpenUsbDevice() {
    if (native_->device >= 0) {
        return true;
    }
    DIR* dir = ::opendir(location_.c_str());
    if (dir == nullptr) {
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end()); // byte order: std::string compares as unsigned char
    for (const std::string& name : names) {
        const std::string path = location_ + "/" + name;
        const int fd = connect_socket(path);
        if (fd >= 0) {
            native_->device = fd;
            std::snprintf(devicePath_, sizeof devicePath_, "%s", path.c_str());
            return true;
        }
    }
    return false;
}

bool CVciUsb::OpenBulkOut(const char* pipe_name) {
    // One connection is both pipes; a second connect would be refused by a VCI that serves
    // one host at a time, so the path is not looked up again here.
    (void)pipe_name;
    if (native_->device < 0) {
        return false;
    }
    if (native_->out < 0) {
        native_->out = ::fcntl(native_->device, F_DUPFD_CLOEXEC, 0);
    }
    return native_->out >= 0;
}

bool CVciUsb::OpenBulkIn(const char* pipe_name) {
    (void)pipe_name;
    if (native_->device < 0) {
        return false;
    }
    if (native_->in >= 0) {
        return true;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    const int in = ::fcntl(native_->device, F_DUPFD_CLOEXEC, 0);
    const int epoll = in < 0 ? -1 : ::epoll_create1(EPOLL_CLOEXEC);
    const int timer =
        epoll < 0 ? -1 : ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0 || !watch(epoll, EPOLL_CTL_ADD, in, EPOLLIN) ||
        !watch(epoll, EPOLL_CTL_ADD, wake[0], EPOLLIN) ||
        !watch(epoll, EPOLL_CTL_ADD, timer, EPOLLIN)) {
        for (int fd : {in, epoll, timer, wake[0], wake[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return false;
    }
    std::lock_guard<std::mutex> hold(native_->gate);
    native_->in = in;
    native_->epoll = epoll;
    native_->aheadEnd = timer;
    native_->wakeRead = wake[0];
    native_->wakeWrite = wake[1];
    // A caller that began reading before the pipe was there keeps the reader off it.
    if (native_->callers > 0) {
        native_->Watch(0);
    }
    return true;
}

bool CVciUsb::InPipeValid() const {
    return native_->in >= 0;
}

bool CVciUsb::SharedReads() {
    return true;
}

CVciUsb::ReadResult CVciUsb::WaitReadable(const std::atomic<uint32_t>& run, int idle_ms) {
    for (;;) {
        if (run.load() == 0) {
            return ReadResult::Stopped;
        }
        epoll_event events[3];
        const int rc = ::epoll_wait(native_->epoll, events, 3, idle_ms < 0 ? -1 : idle_ms);
        if (rc == 0) {
            return ReadResult::Idle;
        }
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ReadResult::Failed;
        }
        bool readable = false;
        for (int i = 0; i < rc; ++i) {
            if (events[i].data.fd == native_->aheadEnd) {
                uint64_t expiries = 0;
                [[maybe_unused]] const ssize_t n = ::read(native_->aheadEnd, &expiries, 8);
                std::lock_guard<std::mutex> hold(native_->gate);
                native_->Tick();
                continue;
            }
            if (events[i].data.fd != native_->wakeRead) {
                readable = true; // bytes, or (even while a caller reads) its end or an error
                continue;
            }
            char drain[16];
            while (::read(native_->wakeRead, drain, sizeof drain) > 0) {
            }
            if (run.load() == 0) {
                return ReadResult::Stopped;
            }
        }
        if (readable) {
            return ReadResult::Data;
        }
    }
}

CVciUsb::ReadResult CVciUsb::ReadNow(uint8_t* buf, size_t cap, size_t* got) {
    *got = 0;
    if (native_->in < 0) {
        return ReadResult::Failed;
    }
    for (;;) {
        const ssize_t n = ::recv(native_->in, buf, std::min(cap, kBulkReadSize), MSG_DONTWAIT);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return ReadResult::Data;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ReadResult::Stopped; // nothing there (another reader took it)
        }
        return ReadResult::Failed; // end of stream or error: the VCI is gone
    }
}

void CVciUsb::CallerReadsBegin() {
    std::lock_guard<std::mutex> hold(native_->gate);
    if (native_->callers++ == 0 && native_->epoll >= 0) {
        native_->Watch(0);
    }
}

void CVciUsb::CallerReadsEnd() {
    std::lock_guard<std::mutex> hold(native_->gate);
    native_->Release();
    if (native_->leased) {
        native_->leased = false;
        native_->Release();
    }
}

void CVciUsb::CallerReadsAhead() {
    std::lock_guard<std::mutex> hold(native_->gate);
    if (native_->leased || native_->epoll < 0) {
        return;
    }
    native_->leased = true;
    ++native_->leases;
    if (native_->callers++ == 0) {
        native_->Watch(0);
    }
    if (!native_->ticking) {
        itimerspec every{};
        every.it_value.tv_nsec = kCallerReadsAheadMs * 1000000L;
        every.it_interval = every.it_value;
        native_->ticking = timerfd_settime(native_->aheadEnd, 0, &every, nullptr) == 0;
    }
}

CVciUsb::ReadResult CVciUsb::ReadChunk(uint8_t* buf, size_t cap, size_t* got,
                                       const std::atomic<uint32_t>& run, int idle_ms) {
    for (;;) {
        const ReadResult ready = WaitReadable(run, idle_ms);
        if (ready != ReadResult::Data) {
            *got = 0;
            return ready;
        }
        const ReadResult r = ReadNow(buf, cap, got);
        if (r != ReadResult::Stopped) {
            return r;
        }
    }
}

void CVciUsb::WakeReader() {
    if (native_->wakeWrite >= 0) {
        const char b = 1;
        // A full pipe already wakes the reader; nothing to do when the write fails.
        [[maybe_unused]] const ssize_t n = ::write(native_->wakeWrite, &b, 1);
    }
}

void CVciUsb::AbortReads() {
    WakeReader();
    if (native_->device >= 0) {
        ::shutdown(native_->device, SHUT_RDWR);
    }
}

bool CVciUsb::BulkWrite(const uint8_t* frame, int length) {
    if (native_->out < 0 || length < 0) {
        return false;
    }
    size_t done = 0;
    const size_t total = static_cast<size_t>(length);
    while (done < total) {
        // MSG_NOSIGNAL: a VCI that went away gives EPIPE here, never SIGPIPE to the host.
        const ssize_t n = ::send(native_->out, frame + done, total - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void CVciUsb::CloseBulkOut() {
    close_fd(&native_->out);
}

void CVciUsb::CloseBulkIn() {
    std::lock_guard<std::mutex> hold(native_->gate);
    close_fd(&native_->epoll);
    close_fd(&native_->aheadEnd);
    close_fd(&native_->in);
    close_fd(&native_->wakeRead);
    close_fd(&native_->wakeWrite);
}

void CVciUsb::CloseDevice() {
    close_fd(&native_->device);
}
