// What the link shares with its two threads. Each thread holds its own reference, so a thread
// that DestroyUSB gave up after 1,000 ms still finds these objects alive; it touches the link
// itself only under the link's usbLock_ (connect thread) or its delivery lock (reader), and
// only while the link has not let go of it.
#pragma once

#include "link/vci_usb.h"
#include "os/event.h"
#include "os/mutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CUartCommTav;

struct ConnectControl {
    CUartCommTav* link = nullptr;
    std::shared_ptr<os::CriticalSection> linkLock; // the link's usbLock_
    std::string location;                          // where the lookup searches
    // One auto-reset wake-up for both "events": the start event is the flag `start` (it stays
    // set like a manual-reset event), the stop event the flag `stop`.
    os::Event wake{false, false};
    std::atomic<uint32_t> start{0};
    std::atomic<uint32_t> stop{0};
    std::atomic<uint32_t> run{1};   // cleared under linkLock when the link lets go
    std::atomic<uint32_t> ended{0}; // set by the thread as it ends
};

struct BulkInContext {
    CUartCommTav* link = nullptr;
    std::shared_ptr<CVciUsb> usb;
    std::atomic<uint32_t> run{1}; // the bulk-in run flag, set before the thread starts
    std::atomic<uint32_t> m_bIsBulkThreadStopped{0};
    os::CriticalSection deliver; // held while a chunk goes into the link
    bool abandoned = false;      // under deliver: the link gave this reader up
    // Tick at which an incomplete frame is due for its rescan; written under deliver.
    std::atomic<bool> rescanDue{false};
    std::atomic<uint32_t> rescanAt{0};
};

unsigned ConnectThreadMain(void* arg);
// Opens the pipes of the VCI open on usb and hands it to the link (connect thread).
void UsbInit(ConnectControl& control, const std::shared_ptr<CVciUsb>& usb);
unsigned BulkInThread(void* arg);
// Under ctx.deliver, with CVciUsb::SharedReads: one read that does not wait, handed to the
// link when it brought bytes.
CVciUsb::ReadResult ReadAndDeliver(BulkInContext& ctx, uint8_t* buf);
// For a caller waiting for an answer: takes what the in pipe holds now and hands it to the
// link, unless the reader is at it or the link lets go. True when bytes came.
bool DeliverWaitingInput(BulkInContext& ctx);
