// CVciUsb: one opened VCI, its device handle, bulk-out and bulk-in pipes. The backend is one
// file per OS: vci_usb_win32.cpp (SetupAPI class lookup, or the TAVJ2534_DEVICE path, then
// the driver's PIPE01 and PIPE00) and vci_usb_posix.cpp (the first Unix-domain socket of the
// devices folder that accepts; that one connection carries both directions).
//
// The connect thread opens a CVciUsb of its own and hands it to the link only when the link
// still wants it. The link and BulkInThread share it (shared_ptr): a reader that DestroyUSB
// had to give up keeps valid handles and buffers until it ends, and closes them then.
#pragma once

#include "link/write_gate.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

inline constexpr char kVciInterfaceClass[] = "{8E120C45-4968-4188-BA19-9A82361C8FA8}";
inline constexpr size_t kDevicePathSize = 256; // with the appended pipe name
inline constexpr size_t kBulkReadSize = 1024;
inline constexpr size_t kReadDataSize = 4500;
inline constexpr char kBulkInPipeName[] = "PIPE00";
inline constexpr char kBulkOutPipeName[] = "PIPE01";
inline constexpr int kCallerReadsAheadMs = 5;

class CVciUsb {
public:
    // Where the lookup searches, read once by the link when it is created. Linux: the
    // devices folder of the class under the root folder. Windows: the value of
    // TAVJ2534_DEVICE, or empty for the SetupAPI class lookup.
    static std::string LookupLocation();

    explicit CVciUsb(std::string location);
    ~CVciUsb();
    CVciUsb(const CVciUsb&) = delete;
    CVciUsb& operator=(const CVciUsb&) = delete;

    // The device handle is valid (opened here when it is not). Called every 500 ms by the
    // connect thread until the VCI is there.
    bool OpenUsbDevice();
    // UsbInit's pipes: the bulk-out pipe under pipe name, then the bulk-in pipe.
    bool OpenBulkOut(const char* pipe_name);
    bool OpenBulkIn(const char* pipe_name);
    bool InPipeValid() const;

    enum class ReadResult { Data, Stopped, Failed, Idle };
    // BulkInThread's read: up to cap (at most 1,024) bytes into buf. Data with *got > 0;
    // Stopped when run became 0 (WakeReader); Failed on a read error or end of stream (the
    // VCI is gone); Idle when idle_ms (-1: no limit) passed without a byte, the read staying
    // pending for the next call, which must pass the same buf. Leaves no read pending behind
    // otherwise.
    ReadResult ReadChunk(uint8_t* buf, size_t cap, size_t* got, const std::atomic<uint32_t>& run,
                         int idle_ms = -1);
    // True when the in pipe can also be read by a caller waiting for an answer (ReadNow),
    // so that the answer needs no second thread to wake. Reads are then made only under the
    // reader's delivery lock, which keeps the chunks in stream order.
    static bool SharedReads();
    // With SharedReads: waits until the in pipe has bytes or is at its end (Data), run
    // became 0 (Stopped), idle_ms passed (Idle; -1: no limit) or the wait failed.
    ReadResult WaitReadable(const std::atomic<uint32_t>& run, int idle_ms = -1);
    // With SharedReads: a read that does not wait. Data with *got > 0, Stopped when nothing
    // is there, Failed at the end of the stream or on an error.
    ReadResult ReadNow(uint8_t* buf, size_t cap, size_t* got);
    // With SharedReads, around the while in which a caller waiting for an answer reads the in
    // pipe itself (ReadNow): bytes that come meanwhile do not wake a reader in WaitReadable,
    // so the answer the caller takes costs no second thread; an end of the stream still
    // does. Counted, for callers on several threads: when the last one ends, the reader
    // waits for the pipe again, and bytes left there wake it at once. Elsewhere they do
    // nothing.
    void CallerReadsBegin();
    void CallerReadsEnd();
    // The same from before a command is written until its writer's first CallerReadsEnd (an
    // answer can come before the writer starts to read), so that a writer preempted by the
    // VCI's side does not leave the answer to the reader. Should no read follow, the reader
    // takes the pipe back by itself within two kCallerReadsAheadMs. Once per lease: a batch of
    // frames leases once.
    void CallerReadsAhead();
    // Wakes a reader waiting in ReadChunk (it returns Stopped once run is 0).
    void WakeReader();
    // Makes a blocked read end soon even when the reader does not look at its wake-up (used
    // for a reader that has been given up).
    void AbortReads();

    // One blocking write of the whole frame; true when every byte went out.
    bool BulkWrite(const uint8_t* frame, int length);

    // DestroyUSB's closing steps: the out pipe, the in pipe, the device handle.
    void CloseBulkOut();
    void CloseBulkIn();
    void CloseDevice();

    // Path of the interface, for messages and tests.
    const char* DevicePath() const { return devicePath_; }

    // Read count and data of the last read, written only by the reader while the link
    // accepts its chunks.
    uint32_t readCount = 0;
    uint8_t readData[kReadDataSize] = {};
    // Busy while the link writes a frame: the reader starts no new read meanwhile.
    WriteGate sending;
    char pipeNames[2][32] = {};

private:
    std::string location_;
    char devicePath_[kDevicePathSize] = {};
    // The OS handles, whole only in the backend, which also makes and frees them.
    struct Native;
    using NativePtr = std::unique_ptr<Native, void (*)(Native*)>;
    static NativePtr NewNative();
    NativePtr native_;
};
