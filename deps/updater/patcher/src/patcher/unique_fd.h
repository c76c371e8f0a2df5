// An owned file descriptor, closed when the object goes. Any thread; not shared.
#pragma once

#include <unistd.h>

#include <utility>

namespace client::updater::patcher {

class Unique_Fd {
public:
    Unique_Fd() = default;
    // Takes ownership. A negative value counts as empty, so a failed open can be wrapped directly
    // and tested, with errno still intact.
    explicit Unique_Fd(int fd) : m_fd(fd) {}
    ~Unique_Fd() { reset(); }
    Unique_Fd(Unique_Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Unique_Fd& operator=(Unique_Fd&& other) noexcept {
        // Without this test a self-move would close the descriptor and leave the object empty.
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Unique_Fd(const Unique_Fd&) = delete;
    Unique_Fd& operator=(const Unique_Fd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

}  // namespace client::updater::patcher
