#include "secret_memory/secret_bytes.h"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

namespace cvplatform {
namespace {

std::atomic<Secret_Release_Observer> release_observer{nullptr};

uintptr_t page_size() {
    static const uintptr_t size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

uint8_t* allocate(size_t size) {
    if (sodium_init() < 0) throw std::bad_alloc();
    auto* data = static_cast<uint8_t*>(sodium_malloc(size));
    if (data == nullptr) throw std::bad_alloc();
    // The guarded allocation already asks for this where the kernel has the flag; asking again
    // for the pages the bytes sit on makes it hold whatever the library version does.
    const uintptr_t first = reinterpret_cast<uintptr_t>(data) & ~(page_size() - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size + page_size() - 1) & ~(page_size() - 1);
#ifdef MADV_DONTDUMP
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTDUMP);
#endif
    return data;
}

}  // namespace

Secret_Bytes::Secret_Bytes(size_t size) {
    if (size == 0) return;
    data_ = allocate(size);
    size_ = size;
    sodium_memzero(data_, size_);
}

Secret_Bytes::Secret_Bytes(const void* data, size_t size) {
    if (size == 0) return;
    data_ = allocate(size);
    size_ = size;
    std::memcpy(data_, data, size);
}

Secret_Bytes::~Secret_Bytes() {
    if (data_ == nullptr) return;
    sodium_memzero(data_, size_);
    if (const Secret_Release_Observer observer = release_observer.load()) observer(data_, size_);
    sodium_free(data_);
}

void Secret_Bytes::swap(Secret_Bytes& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
}

bool Secret_Bytes::equals(const void* data, size_t size) const noexcept {
    if (size != size_) return false;
    return size == 0 || sodium_memcmp(data_, data, size) == 0;
}

void* allocate_secret(size_t size) noexcept {
    if (size == 0) return nullptr;
    try {
        uint8_t* data = allocate(size);
        sodium_memzero(data, size);
        return data;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void release_secret(void* data, size_t size) noexcept {
    if (data == nullptr) return;
    sodium_memzero(data, size);
    if (const Secret_Release_Observer observer = release_observer.load())
        observer(static_cast<const uint8_t*>(data), size);
    sodium_free(data);
}

void wipe(std::string& text) noexcept {
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
}

void wipe(std::vector<uint8_t>& bytes) noexcept {
    bytes.resize(bytes.capacity());
    sodium_memzero(bytes.data(), bytes.size());
    bytes.clear();
}

bool excluded_from_dumps(const void* address) {
    const auto where = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long from = 0, to = 0;
        // A mapping's first line starts with "from-to " in hexadecimal; its fields follow.
        if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2) {
            inside = where >= from && where < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return (line + " ").find(" dd ") != std::string::npos;
    }
    return false;
}

void set_secret_release_observer(Secret_Release_Observer observer) noexcept { release_observer.store(observer); }

}  // namespace cvplatform
