/*
 * Fills buffers with system random bytes and computes SHA-256, through CNG on Windows and through
 * getrandom and OpenSSL elsewhere. A Sha256 object keeps one running hash in its State: the
 * constructor starts it, update feeds it piece by piece, finish ends it and so comes last, and the
 * destructor releases it. The one-shot sha256 runs that whole sequence over a single buffer.
 */
#include "platform/crypto.h"

#include <cerrno>
#include <new>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <sys/random.h>
#endif

namespace murvello_service::system {

#ifdef _WIN32

bool fill_random(void* out, std::size_t n) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (n > 0) {
        // ULONG has 32 bits, so a larger size_t would be cut short. Pieces are capped at
        // 0x10000000 bytes: a request for 0x10000001 takes two calls, the second for one byte.
        const auto chunk = static_cast<ULONG>(n > 0x10000000 ? 0x10000000 : n);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        bytes += chunk;
        n -= chunk;
    }
    return true;
}

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

// Opened once and kept for the life of the process: providers are thread-safe.
BCRYPT_ALG_HANDLE sha256_provider() {
    // Initialised once even when threads race here. A failed open is kept as null too, so every
    // later constructor throws.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return h = nullptr;
        return h;
    }();
    return provider;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!sha256_provider() ||
        !BCRYPT_SUCCESS(BCryptCreateHash(sha256_provider(), &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() {
    if (state_->hash) BCryptDestroyHash(state_->hash);
}

void Sha256::update(const void* data, std::size_t n) {
    auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
    while (n > 0) {
        const auto chunk = static_cast<ULONG>(n > 0x10000000 ? 0x10000000 : n);
        BCryptHashData(state_->hash, bytes, chunk, 0);
        bytes += chunk;
        n -= chunk;
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
    return out;
}

#else

bool fill_random(void* out, std::size_t n) {
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < n) {
        // May deliver fewer bytes than asked, so the loop resumes after those received; an
        // interrupting signal only repeats the call.
        const ssize_t got = ::getrandom(bytes + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
        // A throwing constructor never reaches the destructor, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(state_->ctx);
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(const void* data, std::size_t n) { EVP_DigestUpdate(state_->ctx, data, n); }

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
    return out;
}

#endif

Sha256Digest sha256(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.finish();
}

}  // namespace murvello_service::system
