// The floors of a command/answer round trip: the same command frames and the same answer
// bytes between this process and an answering process of its own, over a Unix-domain stream
// socket as the link uses. The answerer reads a whole command, then writes the whole answer
// in one write.
//
//   BlockingFloor: the caller writes the frames and blocks in recv until the answer is in.
//   WaitingFloor: waits as the library does. A reader thread waits in epoll for the socket
//     and hands what it reads over under a delivery lock; the caller, after writing, looks
//     for up to 300 us, reading the socket itself under that lock when it can take it and
//     giving its processor away (sched_yield) when it read nothing, with the socket taken out
//     of the reader's epoll set meanwhile (an answer it takes itself does not wake the
//     reader), then puts it back, arms a wake-up and sleeps on an event that the reader sets
//     when the answer is complete.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// The answering process's main: serves the socket on `fd` until it ends.
int RunAnswerer(int fd);

class FloorLink {
public:
    // `self` is this program: it is started again as the answerer ("--answer").
    FloorLink(const std::string& self, std::vector<Bytes> commandFrames, Bytes answer);
    virtual ~FloorLink();
    FloorLink(const FloorLink&) = delete;
    FloorLink& operator=(const FloorLink&) = delete;

    bool ok() const { return fd_ >= 0; }
    // One command out, frame by frame, and its whole answer back.
    virtual bool RoundTrip() = 0;

protected:
    bool SendCommand();
    // Ends the connection: the answerer sees the end of the stream and exits.
    void Shut();
    int fd_ = -1;
    size_t answerSize_ = 0;

private:
    std::vector<Bytes> frames_;
    pid_t answerer_ = -1;
};

class BlockingFloor : public FloorLink {
public:
    using FloorLink::FloorLink;
    bool RoundTrip() override;
};

class WaitingFloor : public FloorLink {
public:
    WaitingFloor(const std::string& self, std::vector<Bytes> commandFrames, Bytes answer);
    ~WaitingFloor() override;
    bool RoundTrip() override;
    // Round trips so far, and those whose answer came while the caller looked.
    uint64_t trips() const { return trips_; }
    uint64_t takenWhileLooking() const { return lookHits_; }

private:
    // Under deliver_: bytes read from the socket, handed over answer by answer.
    void Deliver(size_t n);
    // Reads what is there now if nobody else reads; true when it read bytes.
    bool TryRead();
    bool TakeAnswer(); // under queue_
    void Look();
    // The reader's interest in the socket: EPOLLIN, or 0 while the caller reads it itself.
    void WatchSocket(uint32_t events);
    void Sleep();
    void Reader();

    std::mutex deliver_;
    size_t collected_ = 0; // under deliver_: bytes of the answer on its way

    std::mutex queue_;
    uint64_t answers_ = 0; // under queue_: complete answers handed over
    uint64_t taken_ = 0;   // under queue_
    bool armed_ = false;   // under queue_
    bool failed_ = false;  // under queue_
    std::atomic<uint64_t> added_{0};

    // An auto-reset event: a flag under a lock with a condition variable.
    std::mutex eventLock_;
    std::condition_variable eventCv_;
    bool eventSet_ = false;

    uint64_t trips_ = 0;    // the caller's own
    uint64_t lookHits_ = 0; // the caller's own
    std::atomic<bool> run_{true};
    int wake_[2] = {-1, -1};
    int epoll_ = -1;
    uint8_t readerBuf_[1024];
    std::thread reader_;
};

} // namespace bench
