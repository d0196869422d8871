/*
 * Keeps a block of private, zero-filled memory straight from the kernel: the first resize() maps
 * it, later ones remap it with its contents, and a size of zero gives it back.
 */
#include "platform/mapping.h"

#include <sys/mman.h>

namespace murvello_service::rules::categories {

void Mapping::resize(std::size_t bytes) {
    if (bytes == size_) return;
    if (bytes == 0) {
        release();
        return;
    }
    // Remapping may move the block, so pointers into it are stale after any change of size. On
    // failure the old block and size stay valid.
    void* moved = data_ ? ::mremap(data_, size_, bytes, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    data_ = moved;
    size_ = bytes;
}

void Mapping::release() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace murvello_service::rules::categories
