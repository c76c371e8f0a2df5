// The kind of an encoded image, told from its first bytes, and the MIME type a served file of
// that kind gets. Kinds: 0 JPEG, 1 PNG, 2 GIF, 3 TIFF, 4 BMP, 5 WebP, 6 icon or cursor, 7 other.
#pragma once

#include <cstddef>
#include <string>

namespace com::corvelant::client::ui {

enum ImageKind : int { kJpeg = 0, kPng = 1, kGif = 2, kTiff = 3, kBmp = 4, kWebp = 5, kIcon = 6, kOther = 7 };

// `head`: the first bytes of the data, 16 of them (zero-filled when the data is shorter); at most
// the first 12 are read.
int detect_image_kind(const unsigned char* head);
// The same operation under its other name.
inline int detect_image_type(const unsigned char* head) { return detect_image_kind(head); }

// The kind of an in-memory image (the zero-filling is done here).
int detect_image_kind_of(const void* data, std::size_t size);

// "image/jpeg", "image/png", "image/gif", "image/bmp", "image/webp", "image/x-icon"; any other
// kind (TIFF included) "application/octet-stream", never a type that can carry script.
std::string mime_for_image_kind(int kind);

}  // namespace com::corvelant::client::ui
