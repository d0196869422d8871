#include "platform/mapping.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace murvello_service::rules::categories {

// Windows cannot grow a reservation in place: a larger one is taken and the
// pages are copied, as mremap does when it has to move.
void Mapping::resize(std::size_t bytes) {
    if (bytes == size_) return;
    if (bytes == 0) {
        release();
        return;
    }
    void* moved = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!moved) throw std::bad_alloc();
    if (data_) {
        std::memcpy(moved, data_, bytes < size_ ? bytes : size_);
        VirtualFree(data_, 0, MEM_RELEASE);
    }
    data_ = moved;
    size_ = bytes;
}

void Mapping::release() {
    if (data_) VirtualFree(data_, 0, MEM_RELEASE);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace murvello_service::rules::categories
