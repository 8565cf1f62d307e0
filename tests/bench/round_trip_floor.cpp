#include "tests/bench/round_trip_floor.h"

#include "link/le_bytes.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace bench {

namespace {

constexpr int kAnswererFd = 3;
constexpr size_t kReadSize = 1024;   // the library's bulk-in read size
constexpr uint64_t kLookNs = 300000; // how long the library's waiting caller looks

// Moves all n bytes with `step` (a send or a recv), taking up where a short one stopped.
template <typename Step> bool Whole(Step step, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t k = step(done);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return false;
        }
        done += static_cast<size_t>(k);
    }
    return true;
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
    return Whole([&](size_t done) { return ::send(fd, p + done, n - done, MSG_NOSIGNAL); }, n);
}

bool RecvAll(int fd, uint8_t* p, size_t n) {
    return Whole([&](size_t done) { return ::recv(fd, p + done, n - done, 0); }, n);
}

uint64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace

// The setup (little-endian): the command's size, the answer's size, then the answer. The
// answerer says it is ready with one byte.
int RunAnswerer(int fd) {
    uint8_t head[8];
    if (!RecvAll(fd, head, sizeof head)) {
        return 1;
    }
    const size_t commandSize = tavlink::ReadU32(head);
    Bytes answer(tavlink::ReadU32(head + 4));
    if (commandSize == 0 || answer.empty() || !RecvAll(fd, answer.data(), answer.size())) {
        return 1;
    }
    const uint8_t ready = 1;
    if (!SendAll(fd, &ready, 1)) {
        return 1;
    }
    std::vector<uint8_t> buf(4096);
    for (;;) {
        size_t got = 0;
        while (got < commandSize) {
            const ssize_t k = ::recv(fd, buf.data(), buf.size(), 0);
            if (k < 0 && errno == EINTR) {
                continue;
            }
            if (k <= 0) {
                return 0; // the floor is done
            }
            got += static_cast<size_t>(k);
        }
        if (!SendAll(fd, answer.data(), answer.size())) {
            return 0;
        }
    }
}

FloorLink::FloorLink(const std::string& self, std::vector<Bytes> commandFrames, Bytes answer)
    : answerSize_(answer.size()), frames_(std::move(commandFrames)) {
    size_t commandSize = 0;
    for (const Bytes& f : frames_) {
        commandSize += f.size();
    }
    int fds[2];
    if (commandSize == 0 || answer.empty() ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kAnswererFd);
    std::string program = self;
    std::string flag = "--answer";
    char* argv[] = {program.data(), flag.data(), nullptr};
    const int rc = posix_spawn(&answerer_, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        answerer_ = -1;
        ::close(fds[0]);
        return;
    }
    fd_ = fds[0];
    uint8_t head[8];
    tavlink::WriteU32(head, static_cast<uint32_t>(commandSize));
    tavlink::WriteU32(head + 4, static_cast<uint32_t>(answer.size()));
    uint8_t ready = 0;
    if (!SendAll(fd_, head, sizeof head) || !SendAll(fd_, answer.data(), answer.size()) ||
        !RecvAll(fd_, &ready, 1) || ready != 1) {
        Shut();
    }
}

FloorLink::~FloorLink() {
    Shut();
}

void FloorLink::Shut() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
    if (answerer_ > 0) {
        int status = 0;
        ::waitpid(answerer_, &status, 0);
        answerer_ = -1;
    }
}

bool FloorLink::SendCommand() {
    for (const Bytes& f : frames_) {
        if (!SendAll(fd_, f.data(), f.size())) {
            return false;
        }
    }
    return true;
}

bool BlockingFloor::RoundTrip() {
    if (!SendCommand()) {
        return false;
    }
    uint8_t buf[kReadSize];
    return Whole(
        [&](size_t got) { return ::recv(fd_, buf, std::min(sizeof buf, answerSize_ - got), 0); },
        answerSize_);
}

WaitingFloor::WaitingFloor(const std::string& self, std::vector<Bytes> commandFrames, Bytes answer)
    : FloorLink(self, std::move(commandFrames), std::move(answer)) {
    if (fd_ < 0) {
        return;
    }
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_[0] = wake_[1] = -1;
        Shut();
        return;
    }
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event socket{EPOLLIN, {.fd = fd_}};
    epoll_event wake{EPOLLIN, {.fd = wake_[0]}};
    if (epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &socket) != 0 ||
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_[0], &wake) != 0) {
        Shut();
        return;
    }
    reader_ = std::thread([this] { Reader(); });
}

WaitingFloor::~WaitingFloor() {
    run_.store(false);
    if (wake_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &b, 1);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    for (int fd : {wake_[0], wake_[1], epoll_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void WaitingFloor::WatchSocket(uint32_t events) {
    epoll_event e{events, {.fd = fd_}};
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd_, &e);
}

void WaitingFloor::Deliver(size_t n) {
    collected_ += n;
    while (collected_ >= answerSize_) {
        collected_ -= answerSize_;
        bool wake = false;
        {
            std::lock_guard<std::mutex> hold(queue_);
            ++answers_;
            wake = armed_;
        }
        added_.fetch_add(1);
        if (wake) {
            std::lock_guard<std::mutex> hold(eventLock_);
            eventSet_ = true;
            eventCv_.notify_one();
        }
    }
}

bool WaitingFloor::TryRead() {
    std::unique_lock<std::mutex> hold(deliver_, std::try_to_lock);
    if (!hold.owns_lock()) {
        return false;
    }
    uint8_t buf[kReadSize];
    const ssize_t k = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (k <= 0) {
        return false; // nothing there; an end of the stream is left to the reader
    }
    Deliver(static_cast<size_t>(k));
    return true;
}

bool WaitingFloor::TakeAnswer() {
    if (answers_ > taken_) {
        ++taken_;
        return true;
    }
    return false;
}

void WaitingFloor::Look() {
    WatchSocket(0);
    uint64_t seen = added_.load();
    const uint64_t until = NowNs() + kLookNs;
    while (NowNs() < until) {
        const bool read = TryRead();
        const uint64_t now = added_.load();
        if (now != seen) {
            seen = now;
            std::lock_guard<std::mutex> hold(queue_);
            if (answers_ > taken_ || failed_) {
                break;
            }
        }
        if (!read) {
            sched_yield();
        }
    }
    WatchSocket(EPOLLIN); // level-triggered: bytes left wake the reader at once
}

void WaitingFloor::Sleep() {
    {
        std::lock_guard<std::mutex> hold(eventLock_);
        eventSet_ = false; // cleared before the look, so that no hand-over after it is missed
    }
    {
        std::lock_guard<std::mutex> hold(queue_);
        if (answers_ > taken_ || failed_) {
            return;
        }
        armed_ = true;
    }
    {
        std::unique_lock<std::mutex> hold(eventLock_);
        eventCv_.wait(hold, [&] { return eventSet_; });
        eventSet_ = false;
    }
    std::lock_guard<std::mutex> hold(queue_);
    armed_ = false;
}

bool WaitingFloor::RoundTrip() {
    if (!SendCommand()) {
        return false;
    }
    ++trips_;
    for (int wait = 0;; ++wait) {
        {
            std::lock_guard<std::mutex> hold(queue_);
            if (TakeAnswer()) {
                lookHits_ += wait <= 1 ? 1 : 0;
                return true;
            }
            if (failed_) {
                return false;
            }
        }
        if (wait == 0) {
            Look(); // only the first wait of a call looks before it sleeps
        } else {
            Sleep();
        }
    }
}

void WaitingFloor::Reader() {
    bool failed = false;
    while (run_.load() && !failed) {
        epoll_event events[2];
        const int rc = ::epoll_wait(epoll_, events, 2, -1);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            break;
        }
        bool woken = false;
        bool readable = false;
        for (int i = 0; i < rc; ++i) {
            woken = woken || events[i].data.fd == wake_[0];
            readable = readable || events[i].data.fd == fd_;
        }
        if (woken) {
            break;
        }
        if (!readable) {
            continue;
        }
        std::lock_guard<std::mutex> hold(deliver_);
        const ssize_t k = ::recv(fd_, readerBuf_, sizeof readerBuf_, MSG_DONTWAIT);
        if (k > 0) {
            Deliver(static_cast<size_t>(k));
        } else if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            failed = true; // end of the stream: a waiting caller is told
        }
    }
    {
        std::lock_guard<std::mutex> hold(queue_);
        failed_ = true;
    }
    std::lock_guard<std::mutex> hold(eventLock_);
    eventSet_ = true;
    eventCv_.notify_one();
}

} // namespace bench
