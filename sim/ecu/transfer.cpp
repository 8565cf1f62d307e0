// The programming session's transfers: RequestDownload writes an image after the erase,
// RequestUpload reads a written one back; both move their blocks with TransferData and end
// with RequestTransferExit.
#include "sim/ecu/diag_server.h"

#include <algorithm>

namespace sim {

// The data format, address and size of a request to download or upload, which the ECU is
// ready for or not: 0 and *m, or the negative response code.
uint8_t DiagServer::transfer_request(const Bytes& req, bool ready, AddressAndSize* m) const {
    *m = address_and_size(req, 2);
    if (m->nrc != 0)
        return m->nrc;
    if (req.size() != m->end)
        return kNrcIncorrectLength;
    if (!unlocked_)
        return kNrcSecurityAccessDenied;
    if (transfer_ != Transfer::None || !ready)
        return kNrcConditionsNotCorrect;
    // The only data format: neither compressed nor encrypted.
    if (req[1] != 0x00 || m->size == 0)
        return kNrcRequestOutOfRange;
    return 0;
}

Bytes DiagServer::start_transfer(Transfer kind, uint64_t size) {
    transfer_ = kind;
    transfer_size_ = static_cast<uint32_t>(size);
    transferred_ = 0;
    last_block_ = 0;
    next_block_ = 1;
    // The positive answer announces the block length (two bytes of it).
    Bytes out = {static_cast<uint8_t>(kind == Transfer::Download ? 0x74 : 0x75), 0x20};
    append_be(out, config_.max_block_length, 2);
    return out;
}

Bytes DiagServer::request_download(const Bytes& req) {
    AddressAndSize m;
    if (const uint8_t nrc = transfer_request(req, erased_, &m))
        return negative(0x34, nrc);
    if (m.address + m.size > config_.memory_size)
        return negative(0x34, kNrcRequestOutOfRange);
    Bytes out = start_transfer(Transfer::Download, m.size);
    image_.clear();
    image_.reserve(transfer_size_);
    image_address_ = static_cast<uint32_t>(m.address);
    image_whole_ = false;
    transfer_done_ = false;
    dependencies_ok_ = false;
    return out;
}

Bytes DiagServer::request_upload(const Bytes& req) {
    AddressAndSize m;
    // Ready when something was written to read back.
    if (const uint8_t nrc = transfer_request(req, image_whole_, &m))
        return negative(0x35, nrc);
    if (m.address < image_address_ || m.address + m.size > uint64_t{image_address_} + image_.size())
        return negative(0x35, kNrcRequestOutOfRange);
    upload_from_ = static_cast<uint32_t>(m.address - image_address_);
    return start_transfer(Transfer::Upload, m.size);
}

Bytes DiagServer::upload_block(uint8_t counter, uint32_t from, uint32_t n) const {
    Bytes out = {0x76, counter};
    const auto at = image_.begin() + static_cast<std::ptrdiff_t>(upload_from_ + from);
    out.insert(out.end(), at, at + static_cast<std::ptrdiff_t>(n));
    return out;
}

Bytes DiagServer::transfer_data(const Bytes& req) {
    if (req.size() < 2)
        return negative(0x36, kNrcIncorrectLength);
    if (transfer_ == Transfer::None)
        return negative(0x36, kNrcRequestSequenceError);
    const uint8_t counter = req[1];
    // The block before is taken or sent again without moving on: its answer may have been
    // lost.
    const bool repeat = counter == static_cast<uint8_t>(next_block_ - 1) && transferred_ > 0;
    if (transfer_ == Transfer::Upload) {
        if (req.size() != 2)
            return negative(0x36, kNrcIncorrectLength);
        if (repeat)
            return upload_block(counter, transferred_ - last_block_, last_block_);
        if (transferred_ == transfer_size_)
            return negative(0x36, kNrcRequestSequenceError); // all of it was sent
        if (counter != next_block_)
            return negative(0x36, kNrcWrongBlockSequenceCounter);
        // The answer is at most the announced block length: service, counter and data.
        last_block_ =
            std::min<uint32_t>(config_.max_block_length - 2u, transfer_size_ - transferred_);
        Bytes out = upload_block(counter, transferred_, last_block_);
        transferred_ += last_block_;
        ++next_block_;
        return out;
    }
    if (req.size() > config_.max_block_length)
        return negative(0x36, kNrcIncorrectLength);
    if (repeat)
        return {0x76, counter};
    if (counter != next_block_)
        return negative(0x36, kNrcWrongBlockSequenceCounter);
    const size_t n = req.size() - 2;
    if (transferred_ + n > transfer_size_)
        return negative(0x36, kNrcRequestOutOfRange);
    image_.insert(image_.end(), req.begin() + 2, req.end());
    transferred_ += static_cast<uint32_t>(n);
    ++next_block_;
    return {0x76, counter};
}

Bytes DiagServer::transfer_exit(const Bytes& req) {
    if (req.size() != 1)
        return negative(0x37, kNrcIncorrectLength);
    if (transfer_ == Transfer::None || transferred_ != transfer_size_)
        return negative(0x37, kNrcRequestSequenceError);
    if (transfer_ == Transfer::Download) {
        transfer_done_ = true;
        image_whole_ = true;
    }
    transfer_ = Transfer::None;
    return {0x77};
}

} // namespace sim
