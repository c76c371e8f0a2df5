// A secret held in memory that a core dump leaves out: its bytes live in a guarded allocation
// (a page without access on each side, excluded from dumps, locked in memory where the limit
// allows), and are wiped before that memory is given back. Copies and moves keep the secret in
// such memory; a plain std::string copy is made only by the explicit to_string(), whose caller
// wipes it (wipe()) when done.
//
// Each allocation costs at least three pages and two mprotect calls: hold the few long-lived
// secrets (keys, login hashes) this way, not every temporary. An empty secret holds no memory.
//
// Threads: a Secret_Bytes is a value; like a std::string it is not shared between threads
// without a lock. The functions below may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace cvplatform {

class Secret_Bytes {
public:
    Secret_Bytes() noexcept = default;
    // `size` zero bytes. Throws std::bad_alloc when no guarded memory can be had.
    explicit Secret_Bytes(size_t size);
    Secret_Bytes(const void* data, size_t size);
    explicit Secret_Bytes(std::string_view text) : Secret_Bytes(text.data(), text.size()) {}
    Secret_Bytes(const Secret_Bytes& other) : Secret_Bytes(other.data_, other.size_) {}
    Secret_Bytes(Secret_Bytes&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    Secret_Bytes& operator=(Secret_Bytes other) noexcept {
        swap(other);
        return *this;
    }
    ~Secret_Bytes();

    void swap(Secret_Bytes& other) noexcept;

    uint8_t* data() noexcept { return data_; }
    const uint8_t* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // The bytes as text, valid while this secret is unchanged.
    std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }
    // A plain copy, for an API that takes std::string; wipe it when it is no longer needed.
    std::string to_string() const { return std::string(view()); }

    // Same length and bytes, compared in time that depends on the length only.
    bool equals(const void* data, size_t size) const noexcept;
    bool equals(std::string_view text) const noexcept { return equals(text.data(), text.size()); }
    friend bool operator==(const Secret_Bytes& a, const Secret_Bytes& b) noexcept { return a.equals(b.data_, b.size_); }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Zeroes a plain buffer in place (a transient copy that passed through an API taking std::string
// or a byte vector) and empties it. Its capacity is wiped too, not only its current length.
void wipe(std::string& text) noexcept;
void wipe(std::vector<uint8_t>& bytes) noexcept;

// Wipes the plain strings it names when the scope ends: for transient copies on a path with
// several exits. The strings must outlive it.
class Wipe_At_Exit {
public:
    Wipe_At_Exit(std::initializer_list<std::string*> texts) : texts_(texts) {}
    ~Wipe_At_Exit() {
        for (std::string* text : texts_) wipe(*text);
    }
    Wipe_At_Exit(const Wipe_At_Exit&) = delete;
    Wipe_At_Exit& operator=(const Wipe_At_Exit&) = delete;

private:
    std::vector<std::string*> texts_;
};

// Raw guarded memory for a secret that a C interface keeps by pointer (a cipher's key schedule):
// zeroed and left out of dumps; release_secret wipes and frees it. Null when none can be had.
void* allocate_secret(size_t size) noexcept;
void release_secret(void* data, size_t size) noexcept;

// Whether the page holding `address` is mapped with the kernel's "do not dump" flag (read from
// /proc/self/smaps). For tests and diagnostics; false when the mapping cannot be found.
bool excluded_from_dumps(const void* address);

// Test hook: called with a secret's memory just before it is given back (after the wipe), so a
// test can check the bytes through the allocator without reading freed memory. Null: none.
using Secret_Release_Observer = void (*)(const uint8_t* data, size_t size);
void set_secret_release_observer(Secret_Release_Observer observer) noexcept;

}  // namespace cvplatform
