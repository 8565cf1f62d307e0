// libFuzzer target of the VCI's records the core copies into the application's records: a
// received-message record into a PASSTHRU_MSG, and an ioctl answer into the SCONFIG_LIST,
// SBYTE_ARRAY, SPARAM_LIST, PASSTHRU_MSG or value the control writes. The answer's length,
// counts and IoctlID are the VCI's; the caller's record sizes come from the input too. Every
// caller record sits between guard bytes that must come back unchanged, so a write past a
// record is caught even without AddressSanitizer.
//
// Input: control (1 byte), flags (1), caller's count (2, little-endian), then the block.
#include "core/command_builder.h"
#include "core/ioctl_records.h"
#include "core/message_commands.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kGuardSize = 64;
constexpr uint8_t kGuardByte = 0xC5;
constexpr uint8_t kUntouchedByte = 0x5A;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// `size` bytes for one caller record between two guards, the record prefilled.
class Guarded {
public:
    explicit Guarded(std::size_t size) : size_(size), bytes_(kGuardSize + size + kGuardSize) {
        std::memset(bytes_.data(), kGuardByte, kGuardSize);
        std::memset(bytes_.data() + kGuardSize, kUntouchedByte, size);
        std::memset(bytes_.data() + kGuardSize + size, kGuardByte, kGuardSize);
    }
    void* get() { return bytes_.data() + kGuardSize; }
    void CheckGuards() const {
        for (std::size_t i = 0; i < kGuardSize; ++i) {
            Check(bytes_[i] == kGuardByte);
            Check(bytes_[kGuardSize + size_ + i] == kGuardByte);
        }
    }

private:
    std::size_t size_;
    std::vector<uint8_t> bytes_;
};

// What the application passes to PassThruIoctl for a control: pInput and pOutput types.
enum class Rec { None, ConfigList, ByteArray, Message, ParamList, Value };

struct Control {
    uint32_t id;
    Rec input;
    Rec output;
};

constexpr Control kControls[] = {
    {GET_CONFIG, Rec::ConfigList, Rec::None},
    {SET_CONFIG, Rec::ConfigList, Rec::None},
    {READ_VBATT, Rec::None, Rec::Value},
    {READ_PROG_VOLTAGE, Rec::None, Rec::Value},
    {FIVE_BAUD_INIT, Rec::ByteArray, Rec::ByteArray},
    {FAST_INIT, Rec::Message, Rec::Message},
    {GET_DEVICE_INFO, Rec::None, Rec::ParamList},
    {kIoctlMakerBytesA, Rec::ByteArray, Rec::ByteArray},
    {kIoctlMakerBytesB, Rec::ByteArray, Rec::ByteArray},
    {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, Rec::ByteArray, Rec::None},
    {CLEAR_MSG_FILTERS, Rec::None, Rec::None},
    {CLEAR_RX_BUFFER, Rec::None, Rec::None},
    {kIoctlMaker0, Rec::None, Rec::None},
};

// One caller record of a type, with the element array it points to, all guarded.
struct CallerRecord {
    Rec type = Rec::None;
    uint32_t count = 0;
    uint32_t room = 0; // the elements the caller really supplies
    std::unique_ptr<Guarded> record;
    std::unique_ptr<Guarded> elements;
    void* pointer = nullptr; // what the record's pointer field holds

    // roomWhenZero: the elements a count of 0 promises (FIVE_BAUD_INIT's two key bytes).
    CallerRecord(Rec t, uint32_t n, bool nullElements, uint32_t roomWhenZero = 0)
        : type(t), count(n), room(n != 0 ? n : roomWhenZero) {
        std::size_t recordSize = 0;
        std::size_t elementSize = 0;
        switch (type) {
        case Rec::None:
            return;
        case Rec::ConfigList:
            recordSize = sizeof(SCONFIG_LIST);
            elementSize = sizeof(SCONFIG);
            break;
        case Rec::ByteArray:
            recordSize = sizeof(SBYTE_ARRAY);
            elementSize = 1;
            break;
        case Rec::ParamList:
            recordSize = sizeof(SPARAM_LIST);
            elementSize = sizeof(SPARAM);
            break;
        case Rec::Message:
            recordSize = sizeof(PASSTHRU_MSG);
            break;
        case Rec::Value:
            recordSize = sizeof(J2534_U32);
            break;
        }
        record = std::make_unique<Guarded>(recordSize);
        if (elementSize != 0) {
            // The caller's count is true: it supplies that many elements.
            elements = std::make_unique<Guarded>(elementSize * room);
            pointer = nullElements ? nullptr : elements->get();
        }
        switch (type) {
        case Rec::ConfigList: {
            auto* list = static_cast<SCONFIG_LIST*>(record->get());
            list->NumOfParams = count;
            list->ConfigPtr = static_cast<SCONFIG*>(pointer);
            break;
        }
        case Rec::ByteArray: {
            auto* bytes = static_cast<SBYTE_ARRAY*>(record->get());
            bytes->NumOfBytes = count;
            bytes->BytePtr = static_cast<unsigned char*>(pointer);
            break;
        }
        case Rec::ParamList: {
            auto* list = static_cast<SPARAM_LIST*>(record->get());
            list->NumOfParams = count;
            list->ParamPtr = static_cast<SPARAM*>(pointer);
            break;
        }
        default:
            break;
        }
    }

    void* get() { return record ? record->get() : nullptr; }

    // Guards whole, the pointer field kept, the count never raised above what was supplied.
    void CheckAfter() const {
        if (!record) {
            return;
        }
        record->CheckGuards();
        if (elements) {
            elements->CheckGuards();
        }
        switch (type) {
        case Rec::ConfigList: {
            const auto* list = static_cast<const SCONFIG_LIST*>(record->get());
            Check(list->ConfigPtr == pointer);
            Check(list->NumOfParams <= count);
            break;
        }
        case Rec::ByteArray: {
            const auto* bytes = static_cast<const SBYTE_ARRAY*>(record->get());
            Check(bytes->BytePtr == pointer);
            Check(bytes->NumOfBytes <= room);
            break;
        }
        case Rec::ParamList: {
            const auto* list = static_cast<const SPARAM_LIST*>(record->get());
            Check(list->ParamPtr == pointer);
            Check(list->NumOfParams <= count);
            break;
        }
        default:
            break;
        }
    }
};

// A received-message record copied into one PASSTHRU_MSG of a caller's array.
void CopyRecord(const uint8_t* block, std::size_t blockSize) {
    Guarded out(sizeof(PASSTHRU_MSG));
    auto* msg = static_cast<PASSTHRU_MSG*>(out.get());
    const bool copied = CopyReceivedRecord(block, blockSize, msg);
    out.CheckGuards();
    const auto* bytes = static_cast<const uint8_t*>(out.get());
    if (!copied) {
        for (std::size_t i = 0; i < sizeof(PASSTHRU_MSG); ++i) {
            Check(bytes[i] == kUntouchedByte);
        }
        return;
    }
    // Only the data bytes the record holds are written.
    const std::size_t length = tavlink::ReadU16(block);
    Check(length >= kRxRecordMinLength && length <= blockSize);
    const std::size_t held = length - kRxRecordMinLength;
    Check(held <= kPassThruDataSize);
    Check((msg->ProtocolID & 0xFF000000u) == 0);
    // An application never reads past the data that came.
    Check(msg->DataSize <= held);
    Check(msg->ExtraDataIndex <= msg->DataSize);
    Check(std::memcmp(msg->Data, block + kRxRecordMinLength, held) == 0);
    for (std::size_t i = held; i < kPassThruDataSize; ++i) {
        Check(msg->Data[i] == kUntouchedByte);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    const Control& control = kControls[data[0] % (sizeof kControls / sizeof kControls[0])];
    const uint8_t flags = data[1];
    // Up to a little beyond what one answer can carry of any element type.
    const uint32_t count = tavlink::ReadU16(data + 2) % 4700u;
    data += 4;
    size -= 4;

    // The block as the queue holds it: 4,508 bytes, or (flag) exactly the input's bytes, so
    // that a read past a shorter block shows under AddressSanitizer.
    const bool exact = (flags & 0x01) != 0;
    const std::size_t blockSize = exact ? size : kMaxCommandSize;
    if (exact && size > kMaxCommandSize) {
        return 0;
    }
    auto block = std::make_unique<uint8_t[]>(blockSize == 0 ? 1 : blockSize);
    std::memset(block.get(), 0, blockSize);
    std::memcpy(block.get(), data, size < blockSize ? size : blockSize);
    // Most answers the fuzzer writes would belong to another control; this one flag makes
    // the answer this control's own.
    if ((flags & 0x02) != 0 && blockSize >= 16) {
        tavlink::WriteU32(block.get() + 12, control.id);
    }

    CopyRecord(block.get(), blockSize);

    const bool nullElements = (flags & 0x04) != 0;
    CallerRecord input((flags & 0x08) != 0 ? Rec::None : control.input, count, nullElements);
    CallerRecord output((flags & 0x10) != 0 ? Rec::None : control.output, count, nullElements,
                        control.id == FIVE_BAUD_INIT ? 2u : 0u);
    IoctlAnswer answer;
    ApplyIoctlAnswer(control.id, block.get(), blockSize, input.get(), output.get(), &answer);
    input.CheckAfter();
    output.CheckAfter();
    return 0;
}
