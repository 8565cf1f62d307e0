// Windows backend of CVciUsb: SetupAPI finds the first present interface of the VCI's class
// whose path opens (or TAVJ2534_DEVICE names the path); the bulk-out pipe is
// <path>\PIPE01 (blocking writes), the bulk-in pipe <path>\PIPE00 (overlapped reads).
#include "link/vci_usb.h"

#include "link/link_debug.h"

#include <windows.h>

#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

struct CVciUsb::Native {
    HANDLE device = INVALID_HANDLE_VALUE;
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE in = INVALID_HANDLE_VALUE;
    OVERLAPPED readOverlap{};
    bool readPending = false; // a read left pending by an idle ReadChunk
};

namespace {

// {8E120C45-4968-4188-BA19-9A82361C8FA8}
const GUID kVciGuid = {
    0x8E120C45, 0x4968, 0x4188, {0xBA, 0x19, 0x9A, 0x82, 0x36, 0x1C, 0x8F, 0xA8}};

// Room left for "\PIPE0x" and the NUL after the interface path.
constexpr size_t kPipeSuffixRoom = 8;
constexpr DWORD kMaxInterfaces = 256;

// CreateFileA that waits a little for a pipe server whose instances are all busy (error 231):
// a VCI served by named pipes (TAVJ2534_DEVICE) makes a new instance after each connection.
// The driver's paths never give that error.
HANDLE open_path(const char* path, DWORD access, DWORD share, DWORD flags) {
    for (int attempt = 0;; ++attempt) {
        HANDLE h = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY || attempt == 3) {
            return h;
        }
        WaitNamedPipeA(path, 500);
    }
}

HANDLE open_read_write(const char* path) {
    return open_path(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
}

bool copy_path(char* out, const char* path) {
    const size_t len = std::strlen(path);
    if (len + kPipeSuffixRoom > kDevicePathSize) {
        return false; // the pipe name would not fit: treated like a path that does not open
    }
    std::memcpy(out, path, len + 1);
    return true;
}

// The first present interface of the class that opens; its path goes to path_out.
HANDLE find_by_class(char* path_out) {
    HDEVINFO set =
        SetupDiGetClassDevsA(&kVciGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE found = INVALID_HANDLE_VALUE;
    // An enumeration that keeps failing with another error than "no more items" must not
    // keep the connect thread here for ever: no VCI has that many interfaces.
    for (DWORD index = 0; index < kMaxInterfaces; ++index) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kVciGuid, index, &iface)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                break;
            }
            continue;
        }
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || needed > 64 * 1024) {
            continue;
        }
        // DWORD elements keep the detail record aligned.
        std::vector<DWORD> storage((needed + sizeof(DWORD) - 1) / sizeof(DWORD) + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, needed, nullptr, nullptr)) {
            continue;
        }
        if (!copy_path(path_out, detail->DevicePath)) {
            continue;
        }
        found = open_read_write(path_out);
        if (found != INVALID_HANDLE_VALUE) {
            break;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The lookup: the TAVJ2534_DEVICE path when one is set, else the class lookup.
HANDLE find_vci_device(const std::string& location, char* path_out) {
    if (!location.empty()) {
        if (!copy_path(path_out, location.c_str())) {
            return INVALID_HANDLE_VALUE;
        }
        return open_read_write(path_out);
    }
    return find_by_class(path_out);
}

void close_handle(HANDLE* h) {
    if (*h != INVALID_HANDLE_VALUE) {
        CloseHandle(*h);
        *h = INVALID_HANDLE_VALUE;
    }
}

// The path refreshed by a new lookup, with "\<name>" appended; false when the VCI is gone.
bool pipe_path(const std::string& location, char* path, const char* name) {
    HANDLE probe = find_vci_device(location, path);
    if (probe == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(probe);
    const size_t len = std::strlen(path);
    return std::snprintf(path + len, kDevicePathSize - len, "\\%s", name) > 0;
}

// Woken by DestroyUSB with the read still pending: cancel it and wait until the driver lets
// go of the buffer, before anyone may free it. A read that completed meanwhile is not waited
// for again (the result is no longer pending).
void CancelPendingRead(HANDLE pipe, OVERLAPPED* ov) {
    ResetEvent(ov->hEvent);
    CancelIoEx(pipe, ov);
    DWORD ignored = 0;
    GetOverlappedResult(pipe, ov, &ignored, TRUE);
}

} // namespace

std::string CVciUsb::LookupLocation() {
    const char* value = std::getenv("TAVJ2534_DEVICE");
    return value != nullptr ? std::string(value) : std::string();
}

CVciUsb::NativePtr CVciUsb::NewNative() {
    return {new Native, [](Native* native) { delete native; }};
}

bool CVciUsb::OpenUsbDevice() {
    if (native_->device == INVALID_HANDLE_VALUE) {
        native_->device = find_vci_device(location_, devicePath_);
    }
    return native_->device != INVALID_HANDLE_VALUE;
}

bool CVciUsb::OpenBulkOut(const char* pipe_name) {
    if (native_->out != INVALID_HANDLE_VALUE) {
        return true;
    }
    if (!pipe_path(location_, devicePath_, pipe_name)) {
        return false;
    }
    native_->out = open_read_write(devicePath_);
    return native_->out != INVALID_HANDLE_VALUE;
}

bool CVciUsb::OpenBulkIn(const char* pipe_name) {
    if (native_->in != INVALID_HANDLE_VALUE) {
        return true;
    }
    if (!pipe_path(location_, devicePath_, pipe_name)) {
        return false;
    }
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        return false;
    }
    native_->in = open_path(devicePath_, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_OVERLAPPED);
    if (native_->in == INVALID_HANDLE_VALUE) {
        CloseHandle(event);
        return false;
    }
    native_->readOverlap = OVERLAPPED{};
    native_->readOverlap.hEvent = event;
    return true;
}

bool CVciUsb::InPipeValid() const {
    return native_->in != INVALID_HANDLE_VALUE;
}

bool CVciUsb::SharedReads() {
    return false; // an overlapped read of the pipe is the reader's alone
}

CVciUsb::ReadResult CVciUsb::WaitReadable(const std::atomic<uint32_t>& run, int idle_ms) {
    (void)run;
    (void)idle_ms;
    return ReadResult::Failed;
}

CVciUsb::ReadResult CVciUsb::ReadNow(uint8_t* buf, size_t cap, size_t* got) {
    (void)buf;
    (void)cap;
    *got = 0;
    return ReadResult::Failed;
}

void CVciUsb::CallerReadsBegin() {}

void CVciUsb::CallerReadsEnd() {}

void CVciUsb::CallerReadsAhead() {}

CVciUsb::ReadResult CVciUsb::ReadChunk(uint8_t* buf, size_t cap, size_t* got,
                                       const std::atomic<uint32_t>& run, int idle_ms) {
    *got = 0;
    if (cap > kBulkReadSize) {
        cap = kBulkReadSize;
    }
    OVERLAPPED* ov = &native_->readOverlap;
    DWORD n = 0;
    DWORD error = 0;
    if (!native_->readPending) {
        if (ReadFile(native_->in, buf, static_cast<DWORD>(cap), &n, ov)) {
            *got = n;
            return n > 0 ? ReadResult::Data
                         : (run.load() != 0 ? ReadResult::Data : ReadResult::Stopped);
        }
        error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return ReadResult::Failed;
        }
        if (native_->in == INVALID_HANDLE_VALUE) {
            tavlink::DebugText("CVci USB -> Data Is Sending.. -> INVALID_HANDLE_VALUE...\r\n");
            return ReadResult::Failed;
        }
    }
    native_->readPending = false;
    // ReadFile cleared the event: a stop that came just before it would be missed by the
    // wait, so look at the run flag once more now that the read is pending.
    if (run.load() == 0) {
        CancelPendingRead(native_->in, ov);
        return ReadResult::Stopped;
    }
    if (WaitForSingleObject(ov->hEvent, idle_ms < 0 ? INFINITE : static_cast<DWORD>(idle_ms)) ==
        WAIT_TIMEOUT) {
        native_->readPending = true; // the same read goes on in the next call
        return ReadResult::Idle;
    }
    for (;;) {
        if (GetOverlappedResult(native_->in, ov, &n, TRUE)) {
            break;
        }
        error = GetLastError();
        if ((error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING) && run.load() != 0) {
            continue;
        }
        if (error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING) {
            CancelPendingRead(native_->in, ov);
            return ReadResult::Stopped;
        }
        tavlink::DebugLine(
            "          TAV2534DLL - > BulkInThread GetOverlappedResult return error : %d",
            static_cast<int>(error));
        return ReadResult::Failed;
    }
    if (run.load() == 0) {
        return ReadResult::Stopped;
    }
    *got = n;
    return ReadResult::Data;
}

void CVciUsb::WakeReader() {
    if (native_->readOverlap.hEvent != nullptr) {
        SetEvent(native_->readOverlap.hEvent);
    }
}

void CVciUsb::AbortReads() {
    if (native_->in != INVALID_HANDLE_VALUE) {
        CancelIoEx(native_->in, nullptr);
    }
    WakeReader();
}

bool CVciUsb::BulkWrite(const uint8_t* frame, int length) {
    if (native_->out == INVALID_HANDLE_VALUE || length < 0) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(native_->out, frame, static_cast<DWORD>(length), &written, nullptr);
    return ok && written == static_cast<DWORD>(length);
}

void CVciUsb::CloseBulkOut() {
    if (native_->out != INVALID_HANDLE_VALUE) {
        CancelIo(native_->out);
        close_handle(&native_->out);
    }
}

void CVciUsb::CloseBulkIn() {
    if (native_->readOverlap.hEvent != nullptr) {
        CloseHandle(native_->readOverlap.hEvent);
        native_->readOverlap.hEvent = nullptr;
    }
    if (native_->in != INVALID_HANDLE_VALUE) {
        CancelIo(native_->in);
        close_handle(&native_->in);
    }
}

void CVciUsb::CloseDevice() {
    close_handle(&native_->device);
}
