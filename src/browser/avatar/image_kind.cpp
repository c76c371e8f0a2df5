/*
 * Tells an image's kind by switching on its first byte and then comparing the rest of that kind's
 * signature, and maps the kind to a MIME type. The signature tests carry no length, so short data
 * has to pass through the zero-filled copy first.
 */
#include "avatar/image_kind.h"

#include <algorithm>
#include <cstring>

namespace com::corvelant::client::ui {

namespace {
bool starts(const unsigned char* head, std::initializer_list<unsigned char> pattern, std::size_t at = 0) {
    std::size_t i = at;
    for (unsigned char b : pattern)
        if (head[i++] != b) return false;
    return true;
}
}  // namespace

int detect_image_kind(const unsigned char* head) {
    switch (head[0]) {
        case 0xFF: return head[1] == 0xD8 ? kJpeg : kOther;
        case 0x89: return starts(head, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) ? kPng : kOther;
        case 'G':
            return starts(head, {'G', 'I', 'F', '8'}) && (head[4] == '7' || head[4] == '9') && head[5] == 'a'
                       ? kGif
                       : kOther;
        case 'I': return starts(head, {'I', 'I', 0x2A, 0x00}) ? kTiff : kOther;
        case 'M': return starts(head, {'M', 'M', 0x00, 0x2A}) ? kTiff : kOther;
        case 'B': return head[1] == 'M' ? kBmp : kOther;
        // Bytes 4 to 7 hold the RIFF length and are skipped; a WAVE file shares the first four
        // bytes and is told apart at offset 8.
        case 'R': return starts(head, {'R', 'I', 'F', 'F'}) && starts(head, {'W', 'E', 'B', 'P'}, 8) ? kWebp : kOther;
        case 0x00: return head[1] == 0 && (head[2] == 1 || head[2] == 2) && head[3] == 0 ? kIcon : kOther;
        default: return kOther;
    }
}

int detect_image_kind_of(const void* data, std::size_t size) {
    // The fill can complete a signature: the three bytes "II*" count as TIFF. Empty data is all
    // zeros and ends as kOther, since an icon needs 1 or 2 in its third byte.
    unsigned char head[16] = {};
    std::memcpy(head, data, std::min<std::size_t>(size, sizeof head));
    return detect_image_kind(head);
}

std::string mime_for_image_kind(int kind) {
    switch (kind) {
        case kJpeg: return "image/jpeg";
        case kPng: return "image/png";
        case kGif: return "image/gif";
        case kBmp: return "image/bmp";
        case kWebp: return "image/webp";
        case kIcon: return "image/x-icon";
        default: return "application/octet-stream";
    }
}

}  // namespace com::corvelant::client::ui
