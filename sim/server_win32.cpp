// Windows backend of the simulator's transport: three named pipes. "\\.\pipe\<name>" stands
// for the device interface (the host opens it, nothing travels on it, and it opens it again
// to refresh the path before each pipe), "\\.\pipe\<name>\PIPE01" carries the host's frames
// to us and "\\.\pipe\<name>\PIPE00" ours to the host.
#include "sim/server.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;
// Room for the instance in use and the fresh one that replaces it (see disconnect_data).
constexpr DWORD kDataInstances = 2;

std::string win_error(const char* what, DWORD code) {
    return std::string(what) + " failed with error " + std::to_string(code);
}

// Waits for an overlapped operation on `pipe` or for one of the extra events. Returns the
// operation's result (true with *count) or false; *woken is set when an extra event fired,
// in which case the operation was cancelled.
bool finish_io(HANDLE pipe, OVERLAPPED* ov, HANDLE extra1, HANDLE extra2, DWORD* count,
               bool* woken) {
    HANDLE handles[3] = {ov->hEvent, extra1, extra2};
    DWORD n = extra2 ? 3 : 2;
    DWORD r = WaitForMultipleObjects(n, handles, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0) {
        *woken = true;
        CancelIoEx(pipe, ov);
        DWORD ignored = 0;
        GetOverlappedResult(pipe, ov, &ignored, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, ov, count, FALSE) != FALSE;
}

// Starts an overlapped connect and waits for it; true when a client is connected.
bool connect_pipe(HANDLE pipe, HANDLE stop, HANDLE extra) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent)
        return false;
    bool ok = false;
    if (ConnectNamedPipe(pipe, &ov)) {
        ok = true;
    } else {
        DWORD e = GetLastError();
        if (e == ERROR_PIPE_CONNECTED) {
            ok = true; // the client was quicker than us
        } else if (e == ERROR_IO_PENDING) {
            DWORD count = 0;
            bool woken = false;
            ok = finish_io(pipe, &ov, stop, extra, &count, &woken);
        } else if (e == ERROR_NO_DATA) {
            // A client came and went before we looked: make room for the next one.
            DisconnectNamedPipe(pipe);
        }
    }
    CloseHandle(ov.hEvent);
    return ok;
}

// True while the client of a connected instance still holds its end.
bool client_present(HANDLE pipe) {
    DWORD avail = 0;
    return PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr) != FALSE;
}

} // namespace

std::string endpoint_address(const std::string& name, const std::string& /*root*/) {
    return "\\\\.\\pipe\\" + name;
}

struct Server::Impl {
    std::string base;
    HANDLE stop_ev = nullptr;     // manual reset: shutdown()
    HANDLE drop_ev = nullptr;     // manual reset: drop(), cleared by accept()
    HANDLE iface_stop = nullptr;  // manual reset: ends the interface thread
    HANDLE iface_ready = nullptr; // manual reset: the interface instances are listening
    std::atomic<bool> stopping{false};
    bool published = false;

    HANDLE out_pipe = INVALID_HANDLE_VALUE; // PIPE01: host writes, we read
    HANDLE in_pipe = INVALID_HANDLE_VALUE;  // PIPE00: we write, host reads
    std::mutex write_mu;
    std::mutex mu; // guards `connected` and the disconnects

    bool connected = false;
    std::thread iface_thread;

    HANDLE make_pipe(const std::string& path, DWORD instances, bool first, std::string* error) {
        HANDLE h = CreateNamedPipeA(path.c_str(),
                                    PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                                        (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, instances,
                                    kPipeBuffer, kPipeBuffer, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE && error)
            *error = win_error(("CreateNamedPipe " + path).c_str(), GetLastError());
        return h;
    }

    // Keeps a few interface instances waiting for the host at all times (it opens the
    // interface and, right after, opens it twice more to refresh the path: one waiting
    // instance would leave a moment in which those get "busy"), and closes the instances
    // whose client went away.
    void serve_interface() {
        constexpr size_t kWaiting = 4;
        struct Pending {
            HANDLE pipe = INVALID_HANDLE_VALUE;
            OVERLAPPED ov{};
        };
        std::vector<std::unique_ptr<Pending>> pending;
        std::vector<HANDLE> open;
        while (WaitForSingleObject(iface_stop, 0) != WAIT_OBJECT_0) {
            while (pending.size() < kWaiting) {
                auto p = std::make_unique<Pending>();
                p->pipe = make_pipe(base, PIPE_UNLIMITED_INSTANCES, false, nullptr);
                if (p->pipe == INVALID_HANDLE_VALUE)
                    break;
                p->ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
                if (!p->ov.hEvent) {
                    CloseHandle(p->pipe);
                    break;
                }
                if (ConnectNamedPipe(p->pipe, &p->ov) || GetLastError() == ERROR_PIPE_CONNECTED) {
                    open.push_back(p->pipe);
                    CloseHandle(p->ov.hEvent);
                } else if (GetLastError() == ERROR_IO_PENDING) {
                    pending.push_back(std::move(p));
                } else {
                    CloseHandle(p->ov.hEvent);
                    CloseHandle(p->pipe);
                    break;
                }
            }
            SetEvent(iface_ready);
            std::vector<HANDLE> waits;
            for (auto& p : pending)
                waits.push_back(p->ov.hEvent);
            waits.push_back(iface_stop);
            WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, 100);
            for (size_t i = 0; i < pending.size();) {
                Pending& p = *pending[i];
                if (WaitForSingleObject(p.ov.hEvent, 0) != WAIT_OBJECT_0) {
                    ++i;
                    continue;
                }
                DWORD ignored = 0;
                if (GetOverlappedResult(p.pipe, &p.ov, &ignored, FALSE)) {
                    open.push_back(p.pipe);
                } else {
                    CloseHandle(p.pipe);
                }
                CloseHandle(p.ov.hEvent);
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            }
            reap(open);
        }
        for (auto& p : pending) {
            CancelIoEx(p->pipe, &p->ov);
            DWORD ignored = 0;
            GetOverlappedResult(p->pipe, &p->ov, &ignored, TRUE);
            CloseHandle(p->ov.hEvent);
            CloseHandle(p->pipe);
        }
        for (HANDLE h : open) {
            DisconnectNamedPipe(h);
            CloseHandle(h);
        }
    }

    static void reap(std::vector<HANDLE>& open) {
        for (size_t i = 0; i < open.size();) {
            if (client_present(open[i])) {
                ++i;
                continue;
            }
            DisconnectNamedPipe(open[i]);
            CloseHandle(open[i]);
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    // Ends the host's connection. Fresh instances take the place of the used ones before
    // those are closed: an instance reconnected after DisconnectNamedPipe can report a
    // client at once while the old client still holds its handle (Wine), and without a
    // listening instance the host's next open would fail instead of waiting for us.
    // Runs on the serving thread only (read, accept, unpublish), which owns the handles;
    // a write in progress is waited for (drop_ev or stop_ev wakes it).
    void disconnect_data() {
        std::lock_guard<std::mutex> wlock(write_mu);
        std::lock_guard<std::mutex> lock(mu);
        if (!connected)
            return;
        renew(out_pipe, base + "\\PIPE01");
        renew(in_pipe, base + "\\PIPE00");
        connected = false;
    }

    void renew(HANDLE& pipe, const std::string& path) {
        HANDLE fresh = make_pipe(path, kDataInstances, false, nullptr);
        if (fresh == INVALID_HANDLE_VALUE) {
            DisconnectNamedPipe(pipe);
            return;
        }
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        pipe = fresh;
    }
};

Server::Server(std::string name, std::string /*root*/) : impl_(std::make_unique<Impl>()) {
    impl_->base = endpoint_address(name, "");
    impl_->stop_ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    impl_->drop_ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    impl_->iface_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    impl_->iface_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

Server::~Server() {
    shutdown();
    unpublish();
    CloseHandle(impl_->stop_ev);
    CloseHandle(impl_->drop_ev);
    CloseHandle(impl_->iface_stop);
    CloseHandle(impl_->iface_ready);
}

std::string Server::address() const {
    return impl_->base;
}

bool Server::publish(std::string* error) {
    if (impl_->published)
        return true;
    if (!impl_->stop_ev || !impl_->drop_ev || !impl_->iface_stop || !impl_->iface_ready) {
        *error = "cannot create events";
        return false;
    }
    // A second simulator of the same name must not share the host with the first. Wine
    // ignores FILE_FLAG_FIRST_PIPE_INSTANCE, so look first, without connecting: a data pipe
    // that exists (free or busy) is served by somebody.
    const std::string out_path = impl_->base + "\\PIPE01";
    if (WaitNamedPipeA(out_path.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        *error = "another VCI already serves " + impl_->base;
        return false;
    }
    impl_->out_pipe = impl_->make_pipe(impl_->base + "\\PIPE01", kDataInstances, true, error);
    if (impl_->out_pipe == INVALID_HANDLE_VALUE)
        return false;
    impl_->in_pipe = impl_->make_pipe(impl_->base + "\\PIPE00", kDataInstances, true, error);
    if (impl_->in_pipe == INVALID_HANDLE_VALUE) {
        CloseHandle(impl_->out_pipe);
        impl_->out_pipe = INVALID_HANDLE_VALUE;
        return false;
    }
    ResetEvent(impl_->iface_stop);
    ResetEvent(impl_->iface_ready);
    impl_->iface_thread = std::thread([this] { impl_->serve_interface(); });
    // Published means found: the host's first look must not miss the interface pipe.
    WaitForSingleObject(impl_->iface_ready, 2000);
    impl_->published = true;
    return true;
}

void Server::unpublish() {
    if (!impl_->published)
        return;
    SetEvent(impl_->iface_stop);
    if (impl_->iface_thread.joinable())
        impl_->iface_thread.join();
    impl_->disconnect_data();
    std::lock_guard<std::mutex> wlock(impl_->write_mu);
    std::lock_guard<std::mutex> lock(impl_->mu);
    CloseHandle(impl_->out_pipe);
    CloseHandle(impl_->in_pipe);
    impl_->out_pipe = impl_->in_pipe = INVALID_HANDLE_VALUE;
    impl_->published = false;
}

bool Server::accept() {
    impl_->disconnect_data();
    for (;;) {
        if (impl_->stopping.load())
            return false;
        if (!impl_->published) {
            std::string error;
            if (!publish(&error))
                return false;
        }
        ResetEvent(impl_->drop_ev);
        // The host opens PIPE01 and then PIPE00.
        if (!connect_pipe(impl_->out_pipe, impl_->stop_ev, nullptr)) {
            if (impl_->stopping.load())
                return false;
            DisconnectNamedPipe(impl_->out_pipe);
            continue;
        }
        // Wait for PIPE00, but give up when the host let go of PIPE01 meanwhile (it failed
        // to open PIPE00): otherwise PIPE01 would stay busy for every later attempt.
        OVERLAPPED ov{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        bool in_ok = false;
        if (ConnectNamedPipe(impl_->in_pipe, &ov)) {
            in_ok = true;
        } else {
            DWORD e = GetLastError();
            in_ok = e == ERROR_PIPE_CONNECTED;
            bool pending = e == ERROR_IO_PENDING;
            while (pending) {
                HANDLE hs[2] = {ov.hEvent, impl_->stop_ev};
                DWORD r = WaitForMultipleObjects(2, hs, FALSE, 100);
                if (r == WAIT_OBJECT_0) {
                    DWORD ignored = 0;
                    in_ok = GetOverlappedResult(impl_->in_pipe, &ov, &ignored, FALSE) != FALSE;
                    pending = false;
                } else if (r != WAIT_TIMEOUT || !client_present(impl_->out_pipe)) {
                    CancelIoEx(impl_->in_pipe, &ov);
                    DWORD ignored = 0;
                    GetOverlappedResult(impl_->in_pipe, &ov, &ignored, TRUE);
                    pending = false;
                }
            }
        }
        CloseHandle(ov.hEvent);
        if (!in_ok) {
            DisconnectNamedPipe(impl_->out_pipe);
            DisconnectNamedPipe(impl_->in_pipe);
            continue;
        }
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->connected = true;
        return true;
    }
}

size_t Server::read(uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (!impl_->connected)
            return 0;
    }
    if (WaitForSingleObject(impl_->drop_ev, 0) == WAIT_OBJECT_0) {
        impl_->disconnect_data();
        return 0;
    }
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent)
        return 0;
    DWORD count = 0;
    bool ok = false;
    DWORD want = size > 0xFFFF ? 0xFFFF : static_cast<DWORD>(size);
    if (ReadFile(impl_->out_pipe, data, want, &count, &ov)) {
        ok = true;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        bool woken = false;
        ok = finish_io(impl_->out_pipe, &ov, impl_->stop_ev, impl_->drop_ev, &count, &woken);
    }
    CloseHandle(ov.hEvent);
    if (!ok || count == 0) {
        impl_->disconnect_data();
        return 0;
    }
    return count;
}

bool Server::write(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> wlock(impl_->write_mu);
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (!impl_->connected)
            return false;
    }
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent)
        return false;
    bool ok = true;
    while (ok && size > 0) {
        DWORD chunk = size > 0xFFFF ? 0xFFFF : static_cast<DWORD>(size);
        DWORD count = 0;
        ResetEvent(ov.hEvent);
        if (!WriteFile(impl_->in_pipe, data, chunk, &count, &ov)) {
            bool woken = false;
            ok = GetLastError() == ERROR_IO_PENDING &&
                 finish_io(impl_->in_pipe, &ov, impl_->stop_ev, impl_->drop_ev, &count, &woken);
        }
        if (ok && count == 0)
            ok = false;
        data += count;
        size -= count;
    }
    CloseHandle(ov.hEvent);
    return ok;
}

// Only signals: the serving thread, which owns the pipe handles, ends the connection.
void Server::drop(bool flush_first) {
    if (flush_first) {
        // The host reads what we wrote before the drop (DisconnectNamedPipe would discard it).
        std::lock_guard<std::mutex> wlock(impl_->write_mu);
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (impl_->connected)
            FlushFileBuffers(impl_->in_pipe);
    }
    SetEvent(impl_->drop_ev);
}

void Server::shutdown() {
    impl_->stopping.store(true);
    SetEvent(impl_->stop_ev);
}

} // namespace sim
