// Small encoded images for tests, made in memory: PNG and JPEG through the encoder we ship, GIF by
// a tiny writer of our own (stb writes no GIF), and a PNG header that declares any size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

namespace cvtest::images {

struct Rgb {
    unsigned char r, g, b;
};

inline void append_to(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

inline std::vector<unsigned char> pixels(int w, int h, int n, unsigned char seed = 0) {
    std::vector<unsigned char> p(static_cast<size_t>(w) * h * n);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>(i * 31 + seed);
    return p;
}

inline std::string png(int w, int h, int n = 3) {
    std::string out;
    const auto p = pixels(w, h, n);
    stbi_write_png_to_func(append_to, &out, w, h, n, p.data(), 0);
    return out;
}

inline std::string jpeg(int w, int h) {
    std::string out;
    const auto p = pixels(w, h, 3);
    stbi_write_jpg_to_func(append_to, &out, w, h, 3, p.data(), 80);
    return out;
}

inline void be32(std::string& s, uint32_t v) {
    for (int shift : {24, 16, 8, 0}) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A PNG that declares w x h pixels in its header; its image data is a stub.
inline std::string png_header_only(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    be32(s, 13);
    s += "IHDR";
    be32(s, w);
    be32(s, h);
    s += std::string("\x08\x02\x00\x00\x00", 5);
    be32(s, 0);
    be32(s, 2);
    s += "IDAT";
    s += std::string("\x78\x9c", 2);
    be32(s, 0);
    return s;
}

// The JPEG with its first Huffman table declaring 272 codes (at most 256 fit).
inline std::string overlong_huffman_table(std::string jpeg_bytes) {
    const size_t dht = jpeg_bytes.find("\xFF\xC4");
    for (size_t k = 0; dht != std::string::npos && k < 16; ++k) jpeg_bytes[dht + 5 + k] = 17;
    return jpeg_bytes;
}

// A PNG whose first image-data chunk is empty (an empty IDAT inserted before the real one).
inline std::string empty_first_image_data(std::string png_bytes) {
    const size_t idat = png_bytes.find("IDAT");
    if (idat != std::string::npos)
        png_bytes.insert(idat - 4, std::string("\0\0\0\0IDAT\x35\xAF\x06\x1E", 12));
    return png_bytes;
}

// The PNG with its first image-data chunk declaring about a gigabyte (the file holds a few bytes).
inline std::string overlong_image_data(std::string png_bytes) {
    const size_t idat = png_bytes.find("IDAT");
    if (idat != std::string::npos) png_bytes.replace(idat - 4, 4, std::string("\x3d\x00\x00\x1f", 4));
    return png_bytes;
}

// The PNG with an animation control chunk put before its image data.
inline std::string animated(std::string png_bytes) {
    std::string chunk;
    be32(chunk, 8);
    chunk += "acTL";
    be32(chunk, 2);
    be32(chunk, 0);
    be32(chunk, 0);
    return png_bytes.insert(33, chunk);  // after the signature and the IHDR chunk
}

// A GIF of `frames` frames of w x h pixels on a screen of screen_w x screen_h, each frame filled
// with its own colour of `colours` (cycled). The codes are written with a clear code before every
// pixel, so the code width never grows.
inline std::string gif(int w, int h, std::vector<Rgb> colours, int frames = 1, int screen_w = 0, int screen_h = 0) {
    if (!screen_w) screen_w = w;
    if (!screen_h) screen_h = h;
    auto le16 = [](std::string& s, int v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    colours.resize(4, Rgb{0, 0, 0});
    std::string s = "GIF89a";
    le16(s, screen_w);
    le16(s, screen_h);
    s += std::string("\xF1\x00\x00", 3);  // global table of 4 colours
    for (const Rgb& c : colours) s += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
    for (int f = 0; f < frames; ++f) {
        s += ',';
        le16(s, 0);
        le16(s, 0);
        le16(s, w);
        le16(s, h);
        s.push_back('\0');
        s.push_back('\x02');  // minimum code size
        std::string data;
        uint32_t bits = 0;
        int count = 0;
        auto put = [&](uint32_t code) {
            bits |= code << count;
            count += 3;
            while (count >= 8) {
                data.push_back(static_cast<char>(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        for (int i = 0; i < w * h; ++i) {
            put(4);
            put(static_cast<uint32_t>(f % 4));
        }
        put(5);
        if (count) data.push_back(static_cast<char>(bits & 0xFF));
        for (size_t at = 0; at < data.size(); at += 255) {
            const size_t n = std::min<size_t>(255, data.size() - at);
            s.push_back(static_cast<char>(n));
            s += data.substr(at, n);
        }
        s.push_back('\0');
    }
    s += ';';
    return s;
}

}  // namespace cvtest::images
