/*
 * Refills a 64 KiB buffer with pread at an offset the buffer tracks itself, so the descriptor's
 * own file position is neither used nor moved. Seeks only rearrange pointers and leave the reading
 * to the next underflow.
 */
#include "patcher/fd_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace client::updater::patcher {

Descriptor_Buffer::int_type Descriptor_Buffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const off_t next = m_buffer_start + (egptr() - eback());
    ssize_t got;
    do {
        got = ::pread(m_fd, m_buffer.data(), m_buffer.size(), next);
    } while (got < 0 && errno == EINTR);
    // A read error looks like end of file to the stream. m_buffer_start is unchanged, so a later
    // call asks for the same offset.
    if (got <= 0) return traits_type::eof();
    m_buffer_start = next;
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
    return traits_type::to_int_type(*gptr());
}

Descriptor_Buffer::pos_type Descriptor_Buffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                       std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = 0;
    if (direction == std::ios_base::cur) {
        base = m_buffer_start + (gptr() - eback());
    } else if (direction == std::ios_base::end) {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) return pos_type(off_type(-1));
        base = st.st_size;
    }
    return seekpos(pos_type(base + offset), which);
}

Descriptor_Buffer::pos_type Descriptor_Buffer::seekpos(pos_type position, std::ios_base::openmode which) {
    const off_type target = off_type(position);
    if (!(which & std::ios_base::in) || target < 0) return pos_type(off_type(-1));
    const off_type held = egptr() - eback();
    // With m_buffer_start 65536 and 1000 bytes held, a seek to 65600 moves gptr() to eback() + 64.
    // A seek to 66536 empties the buffer, and underflow then reads from 66536.
    if (target >= m_buffer_start && target < m_buffer_start + held) {
        setg(eback(), eback() + (target - m_buffer_start), egptr());
    } else {
        m_buffer_start = static_cast<off_t>(target);
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
    }
    return position;
}

}  // namespace client::updater::patcher
