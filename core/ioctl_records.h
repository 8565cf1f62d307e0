// The ioctl command built from the caller's records, and the answer written back into them.
// Pure: no link. Nothing is read or written beyond the entries and bytes the caller supplied.
#pragma once

#include "core/command_builder.h"
#include "j2534/j2534_api.h"

#include <cstddef>
#include <cstdint>

// Maker-specific controls that the VCI firmware gives a meaning.
inline constexpr uint32_t kIoctlMaker0 = 0x11000;
inline constexpr uint32_t kIoctlMakerBytesA = 0x11005;
inline constexpr uint32_t kIoctlMakerBytesB = 0x11006;

// The room a FIVE_BAUD_INIT output of NumOfBytes 0 has: the two key bytes.
inline constexpr std::size_t kFiveBaudKeyBytes = 2;

// The value GET_CONFIG of DATA_RATE gives on a channel that lives only in the library.
inline constexpr uint32_t kPlaceholderDataRate = 10400;

enum class IoctlPayload { None, ConfigList, ByteArray, Message, ParamList };

struct IoctlControl {
    int waitMs = 0;
    IoctlPayload payload = IoctlPayload::None;
};

// The controls sent to the VCI; false for every other IoctlID (GET_PROTOCOL_INFO included,
// which is answered in the library).
bool FindIoctlControl(uint32_t ioctlId, IoctlControl* out);

// Builds the command of a control FindIoctlControl knows. STATUS_NOERROR, or
// ERR_NULL_PARAMETER for a record the control needs that is missing, or ERR_INVALID_MSG for a
// request that would not fit the command buffer (or a message whose DataSize does not fit).
J2534_STATUS BuildIoctlCommand(uint32_t ioctlId, uint32_t channelId, const void* pInput,
                               const void* pOutput, CommandBuilder* cmd);

// What the library itself does after an answer of the VCI.
enum class IoctlCleanUp { None, PurgeReceived, ReleasePeriodicIds, ReleaseFilterIds };

struct IoctlAnswer {
    uint32_t vciError = 0;
    uint32_t ioctlId = 0;
    IoctlCleanUp cleanUp = IoctlCleanUp::None;
};

// Reads one answer (4,508-byte block) and, when it belongs to requestedId, writes its results
// into the caller's records. STATUS_NOERROR to go on; ERR_BUFFER_EMPTY when its list, bytes
// or message are empty; ERR_BUFFER_OVERFLOW when it carried more than the caller supplied
// (what fits is written). An answer of another control only reports its values.
J2534_STATUS ApplyIoctlAnswer(uint32_t requestedId, const uint8_t* block, std::size_t blockSize,
                              void* pInput, void* pOutput, IoctlAnswer* answer);

// GET_CONFIG on a channel that lives only in the library: DATA_RATE entries get 10400.
void PlaceholderGetConfig(SCONFIG_LIST* list);
