#pragma once

// Random bytes and SHA-256 from the operating system's own providers
// (getrandom and OpenSSL on Linux, BCrypt on Windows).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace murvello_service::system {

// Fills `out` from the system's secure random source; false when the source failed.
bool fill_random(void* out, std::size_t n);

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t n);
    // Ends the hash; the object is spent afterwards.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Sha256Digest sha256(std::string_view bytes);

}  // namespace murvello_service::system
