// SHA-1 through the CNG primitives (Windows backend of sha1.h).
#include "logmode/sha1.h"

#include <windows.h>

#include <bcrypt.h>

#include <limits>

namespace logmode {

struct Sha1::Impl {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

namespace {
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}
} // namespace

Sha1::Sha1() : impl_(new Impl) {
    impl_->ok =
        Succeeded(BCryptOpenAlgorithmProvider(&impl_->alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0)) &&
        Succeeded(BCryptCreateHash(impl_->alg, &impl_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha1::~Sha1() {
    if (impl_->hash != nullptr) {
        BCryptDestroyHash(impl_->hash);
    }
    if (impl_->alg != nullptr) {
        BCryptCloseAlgorithmProvider(impl_->alg, 0);
    }
    delete impl_;
}

bool Sha1::ok() const {
    return impl_->ok;
}

void Sha1::update(const void* data, size_t size) {
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (impl_->ok && size > 0) {
        const ULONG piece = size > std::numeric_limits<ULONG>::max()
                                ? std::numeric_limits<ULONG>::max()
                                : static_cast<ULONG>(size);
        impl_->ok = Succeeded(BCryptHashData(impl_->hash, bytes, piece, 0));
        bytes += piece;
        size -= piece;
    }
}

bool Sha1::finish(Sha1Digest* digest) {
    if (!impl_->ok) {
        return false;
    }
    impl_->ok = false; // used up either way
    return Succeeded(
        BCryptFinishHash(impl_->hash, digest->data(), static_cast<ULONG>(digest->size()), 0));
}

} // namespace logmode
