// Linux backend of the simulator's transport: a Unix-domain stream socket at
// <root>/devices/{8E120C45-4968-4188-BA19-9A82361C8FA8}/<name>.
#include "sim/server.h"

#include "os/paths.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr const char* kDeviceClassFolder = "devices/{8E120C45-4968-4188-BA19-9A82361C8FA8}";

// mkdir -p for the folders above the socket.
bool make_folders(const std::string& path, std::string* error) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

} // namespace

std::string endpoint_address(const std::string& name, const std::string& root) {
    std::string base = root.empty() ? os::root_dir() : root;
    return base + "/" + kDeviceClassFolder + "/" + name;
}

struct Server::Impl {
    std::string name;
    std::string root;
    std::string path;
    int listen_fd = -1;
    int wake_fds[2] = {-1, -1}; // shutdown() writes a byte to end the waits
    std::atomic<bool> stopping{false};

    // Lock order: write_mu, then mu. A write holds write_mu for its whole run, so the
    // socket cannot be closed (and its number reused) under it; drop() needs only mu.
    std::mutex write_mu;
    std::mutex mu;
    int conn_fd = -1;

    void close_connection() {
        std::lock_guard<std::mutex> wlock(write_mu);
        std::lock_guard<std::mutex> lock(mu);
        if (conn_fd >= 0) {
            ::close(conn_fd);
            conn_fd = -1;
        }
    }

    // Waits until fd is readable (true) or shutdown() woke us (false).
    bool wait_readable(int fd) {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fds[0], POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || stopping.load())
                return false;
            if (fds[1].revents != 0)
                return false;
            if (fds[0].revents != 0)
                return true;
        }
    }
};

Server::Server(std::string name, std::string root) : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(name);
    impl_->root = std::move(root);
    impl_->path = endpoint_address(impl_->name, impl_->root);
    if (::pipe2(impl_->wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        impl_->wake_fds[0] = impl_->wake_fds[1] = -1;
    }
}

Server::~Server() {
    shutdown();
    unpublish();
    impl_->close_connection();
    for (int fd : impl_->wake_fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::string Server::address() const {
    return impl_->path;
}

bool Server::publish(std::string* error) {
    if (impl_->listen_fd >= 0)
        return true;
    if (impl_->wake_fds[0] < 0) {
        *error = "cannot create the wake-up pipe";
        return false;
    }
    const std::string& path = impl_->path;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        *error = "socket path too long (" + std::to_string(path.size()) + " bytes, at most " +
                 std::to_string(sizeof(addr.sun_path) - 1) + "): " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (!make_folders(path.substr(0, path.rfind('/')), error))
        return false;
    // A socket file left by a simulator that died would make bind fail.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = path + " exists and is not a socket";
            return false;
        }
        // One that somebody still serves is not ours to take.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live =
            probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        if (probe >= 0)
            ::close(probe);
        if (live) {
            *error = "another VCI already serves " + path;
            return false;
        }
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 1) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    impl_->listen_fd = fd;
    return true;
}

void Server::unpublish() {
    if (impl_->listen_fd >= 0) {
        ::close(impl_->listen_fd);
        impl_->listen_fd = -1;
        ::unlink(impl_->path.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (impl_->conn_fd >= 0)
            ::shutdown(impl_->conn_fd, SHUT_RDWR);
    }
}

bool Server::accept() {
    impl_->close_connection();
    for (;;) {
        if (impl_->stopping.load())
            return false;
        if (impl_->listen_fd < 0) {
            std::string error;
            if (!publish(&error))
                return false;
        }
        if (!impl_->wait_readable(impl_->listen_fd))
            return false;
        int fd = ::accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(impl_->mu);
            impl_->conn_fd = fd;
        }
        // One host at a time: while this one is served, nobody else can connect (the
        // lookup moves on to the next entry, as with a busy device).
        ::close(impl_->listen_fd);
        impl_->listen_fd = -1;
        ::unlink(impl_->path.c_str());
        return true;
    }
}

size_t Server::read(uint8_t* data, size_t size) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        fd = impl_->conn_fd;
    }
    if (fd < 0)
        return 0;
    for (;;) {
        if (!impl_->wait_readable(fd)) {
            impl_->close_connection();
            return 0;
        }
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            impl_->close_connection();
            return 0;
        }
        return static_cast<size_t>(n);
    }
}

bool Server::write(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> wlock(impl_->write_mu);
    int fd;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        fd = impl_->conn_fd;
    }
    while (fd >= 0 && size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return fd >= 0;
}

// A shutdown socket keeps what the host has not read yet: flush_first needs nothing here.
void Server::drop(bool /*flush_first*/) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->conn_fd >= 0)
        ::shutdown(impl_->conn_fd, SHUT_RDWR);
}

void Server::shutdown() {
    impl_->stopping.store(true);
    drop();
    if (impl_->wake_fds[1] >= 0) {
        uint8_t b = 1;
        ssize_t ignored = ::write(impl_->wake_fds[1], &b, 1);
        (void)ignored;
    }
}

} // namespace sim
