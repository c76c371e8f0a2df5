// A read-only, seekable input stream over a descriptor the caller keeps open, read with pread so
// that the stream's position is its own. Lets the patch be verified and unpacked from the one
// descriptor it was opened as. One thread.
#pragma once

#include <array>
#include <istream>
#include <streambuf>

namespace client::updater::patcher {

class Descriptor_Buffer : public std::streambuf {
public:
    explicit Descriptor_Buffer(int fd) : m_fd(fd) {}

protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    int m_fd;
    off_t m_buffer_start = 0;  // file offset of eback()
    std::array<char, 64 * 1024> m_buffer{};
};

class Descriptor_Stream : public std::istream {
public:
    explicit Descriptor_Stream(int fd) : std::istream(nullptr), m_buffer(fd) { rdbuf(&m_buffer); }

private:
    Descriptor_Buffer m_buffer;
};

}  // namespace client::updater::patcher
