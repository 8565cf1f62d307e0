// The UDS services of a simulated ECU.
#include "sim/ecu/diag_server.h"

#include <algorithm>
#include <optional>

namespace sim {

namespace {

constexpr uint8_t kDefaultSession = 0x01;
constexpr uint8_t kProgrammingSession = 0x02;
constexpr uint8_t kExtendedSession = 0x03;
constexpr uint16_t kDidSoftwareVersion = 0xF195;
constexpr uint16_t kDidVin = 0xF190;
constexpr uint16_t kRoutineErase = 0xFF00;
constexpr uint16_t kRoutineCheckDependencies = 0xFF01;
constexpr uint8_t kStatusAvailability = 0xFF;
constexpr uint32_t kMaxWrongKeys = 3;

bool is_negative(const Bytes& a) {
    return a.size() == 3 && a[0] == 0x7F;
}

} // namespace

bool DiagServer::in_sessions(const std::vector<uint8_t>& sessions, uint8_t session) {
    return sessions.empty() ||
           std::find(sessions.begin(), sessions.end(), session) != sessions.end();
}

DiagServer::DiagServer(EcuConfig config, const LiveData* live)
    : config_(std::move(config)), live_(live),
      seed_state_(config_.security_constant ^ 0x9E3779B9u) {
    if (seed_state_ == 0)
        seed_state_ = 1;
}

void DiagServer::to_default_session() {
    session_ = kDefaultSession;
    unlocked_ = false;
    unlocked_levels_ = 0;
    seed_sent_ = false;
    dtc_setting_on_ = true;
    transfer_ = Transfer::None;
    io_values_.clear(); // the ECU takes its outputs back
}

std::vector<DiagServer::Answer> DiagServer::handle(const Bytes& request, uint64_t now_ms,
                                                   bool functional) {
    if (request.empty() || now_ms < booting_until_ms_)
        return {}; // a restarting ECU hears nothing
    if (session_ != kDefaultSession && now_ms - last_request_ms_ > config_.timings.s3_ms)
        to_default_session(); // nobody kept the session alive
    last_request_ms_ = now_ms;
    const uint8_t sid = request[0];
    const ServiceFault* fault = fault_for(request);
    if (fault && fault->no_answer)
        return {};
    std::vector<Answer> answers;
    if (fault && fault->nrc != 0) {
        answers = {{0, negative(sid, fault->nrc)}}; // the service itself does not run
    } else if (sid >= 0x01 && sid <= 0x0A) {
        answers = obd(request, functional);
    } else {
        answers = uds(request, now_ms, functional);
    }
    if (fault)
        answers = with_fault(*fault, std::move(answers));
    // A functional request gets no "not supported" or "out of range" answer: only the ECUs
    // that know it speak.
    if (functional) {
        std::erase_if(answers, [](const Answer& a) {
            if (!is_negative(a.payload))
                return false;
            const uint8_t nrc = a.payload[2];
            return nrc == kNrcServiceNotSupported || nrc == kNrcSubFunctionNotSupported ||
                   nrc == kNrcRequestOutOfRange || nrc == kNrcSubFunctionNotSupportedInSession ||
                   nrc == kNrcServiceNotSupportedInSession;
        });
    }
    return answers;
}

const ServiceFault* DiagServer::fault_for(const Bytes& req) {
    fault_uses_.resize(config_.faults.size());
    for (size_t i = 0; i < config_.faults.size(); ++i) {
        const ServiceFault& f = config_.faults[i];
        if (f.service != req[0] || (f.count != 0 && fault_uses_[i] >= f.count))
            continue;
        if (f.sub_function >= 0 && (req.size() < 2 || (req[1] & 0x7F) != f.sub_function))
            continue;
        if (f.did >= 0 &&
            (req.size() < 3 || read_be(req.data() + 1, 2) != static_cast<uint64_t>(f.did)))
            continue;
        ++fault_uses_[i];
        return &f;
    }
    return nullptr;
}

std::vector<DiagServer::Answer> DiagServer::with_fault(const ServiceFault& f,
                                                       std::vector<Answer> answers) const {
    const uint64_t period = std::max<uint64_t>(1, config_.timings.p2_star_ms / 2);
    std::vector<Answer> out;
    for (uint32_t i = 0; i < f.pending; ++i)
        out.push_back({f.delay_ms + i * period, negative(f.service, kNrcResponsePending)});
    const uint64_t after = f.delay_ms + (f.pending == 0 ? 0 : f.pending * period);
    for (Answer& a : answers)
        out.push_back({a.delay_ms + after, std::move(a.payload)});
    return out;
}

std::vector<DiagServer::Answer> DiagServer::uds(const Bytes& req, uint64_t now_ms,
                                                bool functional) {
    (void)functional;
    const uint8_t sid = req[0];
    auto session_allows = [&]() {
        switch (sid) {
        case 0x27:
        case 0x28:
        case 0x2F:
        case 0x85:
            return session_ != kDefaultSession;
        case 0x2E: // which non-default sessions write a DID is the DID's
            return session_ != kDefaultSession;
        case 0x34:
        case 0x35:
        case 0x36:
        case 0x37:
            return session_ == kProgrammingSession;
        default:
            return true;
        }
    };
    static constexpr uint8_t kKnown[] = {0x10, 0x11, 0x14, 0x19, 0x22, 0x23, 0x27, 0x28, 0x2E,
                                         0x2F, 0x31, 0x34, 0x35, 0x36, 0x37, 0x3D, 0x3E, 0x85};
    // Memory is read and written by address only where the vehicle file gives regions.
    const bool no_memory = (sid == 0x23 || sid == 0x3D) && config_.memory.empty();
    if (no_memory || std::find(std::begin(kKnown), std::end(kKnown), sid) == std::end(kKnown))
        return {{0, negative(sid, kNrcServiceNotSupported)}};
    if (!session_allows())
        return {{0, negative(sid, kNrcServiceNotSupportedInSession)}};
    const bool suppress = suppresses_positive_answer(req.data(), req.size());
    std::vector<Answer> answers;
    Bytes a;
    switch (sid) {
    case 0x10:
        a = session_control(req);
        break;
    case 0x11:
        a = ecu_reset(req);
        if (a[0] == 0x51)
            booting_until_ms_ = now_ms + config_.timings.boot_ms;
        break;
    case 0x14:
        a = clear_dtcs(req);
        break;
    case 0x19:
        a = read_dtcs(req);
        break;
    case 0x22:
        a = read_data(req);
        break;
    case 0x23:
        a = read_memory(req);
        break;
    case 0x27:
        a = security_access(req, now_ms);
        break;
    case 0x28:
        a = communication_control(req);
        break;
    case 0x2E:
        a = write_data(req);
        break;
    case 0x2F:
        a = io_control(req);
        break;
    case 0x31:
        answers = routine_control(req);
        break;
    case 0x34:
        a = request_download(req);
        break;
    case 0x35:
        a = request_upload(req);
        break;
    case 0x36:
        a = transfer_data(req);
        break;
    case 0x37:
        a = transfer_exit(req);
        break;
    case 0x3D:
        a = write_memory(req);
        break;
    case 0x3E:
        if (req.size() < 2)
            a = negative(sid, kNrcIncorrectLength);
        else if ((req[1] & 0x7F) != 0)
            a = negative(sid, kNrcSubFunctionNotSupported);
        else if (req.size() != 2)
            a = negative(sid, kNrcIncorrectLength);
        else
            a = {0x7E, 0x00};
        break;
    case 0x85:
        a = control_dtc_setting(req);
        break;
    default:
        break;
    }
    if (!a.empty())
        answers.push_back({0, std::move(a)});
    const bool pending = std::any_of(answers.begin(), answers.end(), [](const Answer& x) {
        return is_negative(x.payload) && x.payload[2] == kNrcResponsePending;
    });
    if (suppress && !pending) {
        // Only the negative answers stay; after a response pending the final answer is owed
        // whatever the bit said (ISO 14229-1).
        std::erase_if(answers, [](const Answer& x) { return x.payload[0] != 0x7F; });
    }
    return answers;
}

Bytes DiagServer::session_control(const Bytes& req) {
    if (req.size() < 2)
        return negative(0x10, kNrcIncorrectLength);
    const uint8_t type = req[1] & 0x7F;
    if (type < kDefaultSession || type > kExtendedSession)
        return negative(0x10, kNrcSubFunctionNotSupported);
    if (req.size() != 2)
        return negative(0x10, kNrcIncorrectLength);
    // Programming is entered from the extended session (or kept), never from default.
    if (type == kProgrammingSession && session_ == kDefaultSession)
        return negative(0x10, kNrcConditionsNotCorrect);
    if (type != session_ || type == kDefaultSession)
        to_default_session();
    session_ = type;
    Bytes out = {0x50, type};
    append_be(out, config_.timings.p2_ms, 2);
    append_be(out, config_.timings.p2_star_ms / 10, 2);
    return out;
}

Bytes DiagServer::ecu_reset(const Bytes& req) {
    if (req.size() < 2)
        return negative(0x11, kNrcIncorrectLength);
    const uint8_t type = req[1] & 0x7F;
    if (type != 0x01 && type != 0x02 && type != 0x03)
        return negative(0x11, kNrcSubFunctionNotSupported);
    if (req.size() != 2)
        return negative(0x11, kNrcIncorrectLength);
    if (dependencies_ok_) {
        // The new software starts: its version is the checksum of what was written.
        const DataIdentifier* configured = find_did(kDidSoftwareVersion);
        flashed_version_ = flashed_version(crc32_ieee(image_.data(), image_.size()),
                                           configured ? configured->value.size() : 0);
        image_flashed_ = true;
    }
    // The flashed image stays to be uploaded; one never checked is gone with the restart.
    if (!image_flashed_) {
        image_whole_ = false;
        image_.clear();
        image_.shrink_to_fit();
    }
    erased_ = false;
    transfer_done_ = false;
    dependencies_ok_ = false;
    std::fill(routine_started_.begin(), routine_started_.end(), 0);
    to_default_session();
    return {0x51, type};
}

Bytes DiagServer::clear_dtcs(const Bytes& req) {
    if (req.size() != 4)
        return negative(0x14, kNrcIncorrectLength);
    const uint32_t group = static_cast<uint32_t>(read_be(req.data() + 1, 3));
    if (group == 0xFFFFFF) {
        config_.dtcs.clear();
        return {0x54};
    }
    const auto it = std::find_if(config_.dtcs.begin(), config_.dtcs.end(),
                                 [&](const TroubleCode& d) { return d.code == group; });
    if (it == config_.dtcs.end())
        return negative(0x14, kNrcRequestOutOfRange);
    config_.dtcs.erase(it);
    return {0x54};
}

Bytes DiagServer::read_dtcs(const Bytes& req) {
    if (req.size() < 2)
        return negative(0x19, kNrcIncorrectLength);
    const uint8_t type = req[1] & 0x7F;
    if (type != 0x01 && type != 0x02)
        return negative(0x19, kNrcSubFunctionNotSupported);
    if (req.size() != 3)
        return negative(0x19, kNrcIncorrectLength);
    const uint8_t mask = req[2];
    Bytes out = {0x59, type, kStatusAvailability};
    if (type == 0x01) {
        const auto n = std::count_if(config_.dtcs.begin(), config_.dtcs.end(),
                                     [&](const TroubleCode& d) { return (d.status & mask) != 0; });
        out.push_back(0x01); // ISO 14229-1 DTC format
        append_be(out, static_cast<uint64_t>(n), 2);
        return out;
    }
    for (const TroubleCode& d : config_.dtcs) {
        if ((d.status & mask) == 0)
            continue;
        append_be(out, d.code, 3);
        out.push_back(d.status);
    }
    return out;
}

const DataIdentifier* DiagServer::find_did(uint16_t id) const {
    for (const DataIdentifier& d : config_.dids) {
        if (d.id == id)
            return &d;
    }
    return nullptr;
}

Bytes DiagServer::did_value(const DataIdentifier& did) const {
    if (did.id == kDidSoftwareVersion && !flashed_version_.empty())
        return flashed_version_;
    return did.value;
}

Bytes DiagServer::read_data(const Bytes& req) {
    if (req.size() < 3 || (req.size() - 1) % 2 != 0)
        return negative(0x22, kNrcIncorrectLength);
    Bytes out = {0x62};
    bool any = false;
    for (size_t i = 1; i + 1 < req.size(); i += 2) {
        const uint16_t id = static_cast<uint16_t>(read_be(req.data() + i, 2));
        Bytes value;
        if (const DataIdentifier* d = find_did(id)) {
            if (!in_sessions(d->read_sessions, session_))
                continue; // not in this session: as if unknown
            if (!level_unlocked(d->read_security))
                return negative(0x22, kNrcSecurityAccessDenied);
            value = did_value(*d);
        } else if (id == kDidVin && live_) {
            value.assign(live_->vin.begin(), live_->vin.end());
        } else if (id == kDidSoftwareVersion && !flashed_version_.empty()) {
            value = flashed_version_;
        } else {
            continue; // an unknown identifier is left out
        }
        append_be(out, id, 2);
        out.insert(out.end(), value.begin(), value.end());
        any = true;
    }
    if (!any)
        return negative(0x22, kNrcRequestOutOfRange);
    if (out.size() > 4095)
        return negative(0x22, 0x14); // responseTooLong
    return out;
}

Bytes DiagServer::write_data(const Bytes& req) {
    if (req.size() < 4)
        return negative(0x2E, kNrcIncorrectLength);
    const uint16_t id = static_cast<uint16_t>(read_be(req.data() + 1, 2));
    auto it = std::find_if(config_.dids.begin(), config_.dids.end(),
                           [&](const DataIdentifier& d) { return d.id == id; });
    if (it == config_.dids.end() || !it->writable)
        return negative(0x2E, kNrcRequestOutOfRange);
    if (it->write_sessions.empty() && session_ != kExtendedSession)
        return negative(0x2E, kNrcServiceNotSupportedInSession);
    if (!in_sessions(it->write_sessions, session_))
        return negative(0x2E, kNrcRequestOutOfRange);
    if (!level_unlocked(it->write_security))
        return negative(0x2E, kNrcSecurityAccessDenied);
    if (req.size() - 3 != it->value.size())
        return negative(0x2E, kNrcIncorrectLength);
    it->value.assign(req.begin() + 3, req.end());
    Bytes out = {0x6E};
    append_be(out, id, 2);
    return out;
}

bool DiagServer::level_unlocked(uint8_t level) const {
    if (level == 0)
        return true;
    if (level == 0x01)
        return unlocked_;
    return (unlocked_levels_ & (uint64_t{1} << (level / 2))) != 0;
}

Bytes DiagServer::security_access(const Bytes& req, uint64_t now_ms) {
    if (req.size() < 2)
        return negative(0x27, kNrcIncorrectLength);
    const uint8_t type = req[1] & 0x7F;
    const uint8_t level = (type % 2 == 1) ? type : static_cast<uint8_t>(type - 1);
    // Level 1 has the ECU's security constant; the others the file gives.
    std::optional<uint32_t> constant;
    if (level == 0x01)
        constant = config_.security_constant;
    for (const SecurityLevel& l : config_.security_levels) {
        if (l.level == level)
            constant = l.constant;
    }
    if (type == 0 || !constant)
        return negative(0x27, kNrcSubFunctionNotSupported);
    const uint64_t level_bit = 1ull << (level / 2);
    const bool unlocked = level_unlocked(level);
    if (type == level) {
        if (req.size() != 2)
            return negative(0x27, kNrcIncorrectLength);
        if (now_ms < locked_until_ms_)
            return negative(0x27, kNrcTimeDelayNotExpired);
        Bytes out = {0x67, type};
        if (unlocked) {
            append_be(out, 0, 4); // already unlocked: a zero seed
            return out;
        }
        // xorshift32: a fresh seed for every request, never zero.
        seed_state_ ^= seed_state_ << 13;
        seed_state_ ^= seed_state_ >> 17;
        seed_state_ ^= seed_state_ << 5;
        seed_ = seed_state_;
        seed_sent_ = true;
        seed_level_ = level;
        append_be(out, seed_, 4);
        return out;
    }
    if (req.size() != 6)
        return negative(0x27, kNrcIncorrectLength);
    if (!seed_sent_ || seed_level_ != level)
        return negative(0x27, kNrcRequestSequenceError);
    seed_sent_ = false;
    const uint32_t key = static_cast<uint32_t>(read_be(req.data() + 2, 4));
    if (key != security_key(seed_, *constant)) {
        if (++wrong_keys_ >= kMaxWrongKeys) {
            wrong_keys_ = 0;
            locked_until_ms_ = now_ms + config_.timings.security_delay_ms;
            return negative(0x27, kNrcExceededAttempts);
        }
        return negative(0x27, kNrcInvalidKey);
    }
    wrong_keys_ = 0;
    if (level == 0x01)
        unlocked_ = true;
    else
        unlocked_levels_ |= level_bit;
    return {0x67, type};
}

Bytes DiagServer::communication_control(const Bytes& req) {
    if (req.size() < 2)
        return negative(0x28, kNrcIncorrectLength);
    const uint8_t type = req[1] & 0x7F;
    if (type > 0x03)
        return negative(0x28, kNrcSubFunctionNotSupported);
    if (req.size() != 3)
        return negative(0x28, kNrcIncorrectLength);
    if (req[2] == 0 || (req[2] & 0x03) == 0)
        return negative(0x28, kNrcRequestOutOfRange);
    return {0x68, type};
}

Bytes DiagServer::control_dtc_setting(const Bytes& req) {
    if (req.size() < 2)
        return negative(0x85, kNrcIncorrectLength);
    const uint8_t type = req[1] & 0x7F;
    if (type != 0x01 && type != 0x02)
        return negative(0x85, kNrcSubFunctionNotSupported);
    dtc_setting_on_ = type == 0x01;
    return {0xC5, type};
}

std::vector<DiagServer::Answer> DiagServer::routine_control(const Bytes& req) {
    if (req.size() < 4)
        return {{0, negative(0x31, kNrcIncorrectLength)}};
    const uint8_t type = req[1] & 0x7F;
    const uint16_t id = static_cast<uint16_t>(read_be(req.data() + 2, 2));
    if (std::optional<Bytes> a = configured_routine(type, id))
        return {{0, std::move(*a)}};
    if (type != 0x01)
        return {{0, negative(0x31, kNrcSubFunctionNotSupported)}};
    Bytes done = {0x71, 0x01, req[2], req[3]};
    if (id == kRoutineErase) {
        if (session_ != kProgrammingSession || config_.memory_size == 0)
            return {{0, negative(0x31, kNrcConditionsNotCorrect)}};
        if (!unlocked_)
            return {{0, negative(0x31, kNrcSecurityAccessDenied)}};
        erased_ = true;
        transfer_ = Transfer::None;
        transfer_done_ = false;
        dependencies_ok_ = false;
        image_whole_ = false;
        image_flashed_ = false;
        image_.clear();
        done.push_back(0x00);
        // Erasing takes time: "pending" at once and again within every P2* until done.
        std::vector<Answer> answers = {{0, negative(0x31, kNrcResponsePending)}};
        const uint64_t period = std::max<uint64_t>(1, config_.timings.p2_star_ms / 2);
        for (uint64_t t = period; t < config_.timings.erase_ms && answers.size() < 1000;
             t += period)
            answers.push_back({t, negative(0x31, kNrcResponsePending)});
        answers.push_back({config_.timings.erase_ms, done});
        return answers;
    }
    if (id == kRoutineCheckDependencies) {
        if (session_ != kProgrammingSession)
            return {{0, negative(0x31, kNrcConditionsNotCorrect)}};
        if (!transfer_done_)
            return {{0, negative(0x31, kNrcRequestSequenceError)}};
        dependencies_ok_ = true;
        done.push_back(0x00);
        return {{0, done}};
    }
    return {{0, negative(0x31, kNrcRequestOutOfRange)}};
}

} // namespace sim
