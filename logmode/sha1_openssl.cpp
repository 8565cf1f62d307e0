// SHA-1 through OpenSSL's EVP interface (Linux backend of sha1.h).
#include "logmode/sha1.h"

#include <openssl/evp.h>

namespace logmode {

struct Sha1::Impl {
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;
};

Sha1::Sha1() : impl_(new Impl) {
    impl_->ctx = EVP_MD_CTX_new();
    impl_->ok = impl_->ctx != nullptr && EVP_DigestInit_ex(impl_->ctx, EVP_sha1(), nullptr) == 1;
}

Sha1::~Sha1() {
    EVP_MD_CTX_free(impl_->ctx);
    delete impl_;
}

bool Sha1::ok() const {
    return impl_->ok;
}

void Sha1::update(const void* data, size_t size) {
    if (impl_->ok && size > 0) {
        impl_->ok = EVP_DigestUpdate(impl_->ctx, data, size) == 1;
    }
}

bool Sha1::finish(Sha1Digest* digest) {
    unsigned int length = 0;
    const bool done = impl_->ok && EVP_DigestFinal_ex(impl_->ctx, digest->data(), &length) == 1 &&
                      length == digest->size();
    impl_->ok = false;
    return done;
}

} // namespace logmode
