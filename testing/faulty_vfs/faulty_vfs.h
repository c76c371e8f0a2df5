// An SQLite VFS for tests that passes everything to the default VFS and fails one chosen file
// operation (open, delete, read, write, truncate, sync or size query; locks are never failed).
// Operations are counted from the moment the countdown is armed.
#pragma once

#include <cstdint>

namespace faulty_vfs {

inline constexpr const char* kName = "cvtest_faulty";

// Registers the VFS once (not as the default).
void install();
// The `n`-th counted operation from now fails (n >= 1); 0 disarms.
void fail_nth(int64_t n);
// Operations counted since the last fail_nth call.
int64_t operations();
// Whether the armed failure has happened.
bool fired();

}  // namespace faulty_vfs
