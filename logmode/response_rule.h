// What the download does with an answer to its request: append the body to the file, replace
// the file with it, or end the attempt without writing. Pure, so that both HTTP backends
// follow the same rule and a fuzzer can throw any answer at it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace logmode {

// The reason of an answer that carries more than the listed size, judged here or while the
// body arrives.
inline constexpr char kMoreThanListed[] = "the server sends more bytes than the listed size";

struct ResponseFacts {
    int status = 0;                 // HTTP status code of the final answer
    int64_t content_length = -1;    // -1: no Content-Length
    std::string_view content_range; // the Content-Range value, empty when there is none
    uint32_t listed_size = 0;       // the installer's size in the update list
    int64_t file_size = 0; // bytes on disk the request asked to resume after (0: no range asked)
};

enum class BodyAction {
    Append,  // write the body after the file_size bytes on disk
    Replace, // write the body from the file's first byte, dropping what was there
    Fail,    // write nothing; reason says why
};

struct BodyPlan {
    BodyAction action = BodyAction::Fail;
    int64_t start = 0; // where the body's first byte goes in the file
    // The file's size once the body has fully arrived; never above the listed size. Bytes of
    // the body past it are never written.
    int64_t end = 0;
    std::string reason; // with Fail: one line for the user
};

BodyPlan PlanBody(const ResponseFacts& facts);

// "bytes A-B/T" with plain decimals: true and the three numbers, else false.
bool ParseContentRange(std::string_view value, int64_t* first, int64_t* last, int64_t* total);

// The user's line for a non-2xx answer: "HTTP status 404".
std::string StatusReason(int status);

} // namespace logmode
