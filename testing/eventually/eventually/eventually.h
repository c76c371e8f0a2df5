// Polls a condition until it holds. The deadline only bounds a hang: a test never depends on it
// for its result on a slow machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace cvtest {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration deadline_after = std::chrono::seconds(60),
                       std::chrono::steady_clock::duration poll = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + deadline_after;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace cvtest
