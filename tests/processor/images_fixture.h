// Small GIF and JPEG files written byte by byte: a GIF of a given size and depth with a
// real block structure (colour table, optional comment, one image, trailer), and JPEGs
// made of the segments a test names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krv::test {

inline void putLe16(std::string& out, int value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void putBe16(std::string& out, int value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

struct GifSpec {
    int width = 640;
    int height = 480;
    int colorBits = 8;         // 1..8
    std::string comment = "";  // a comment extension holding this text (in 255-byte blocks)
    bool trailer = true;       // ends with ';'
    std::string after = "";    // bytes after the trailer
    std::string version = "89a";
};

// The image data is a few bytes of one sub-block; it holds a ';' so that a GIF that
// lost its trailer has one among its last bytes.
inline std::string makeGif(const GifSpec& spec) {
    std::string out = "GIF" + spec.version;
    putLe16(out, spec.width);
    putLe16(out, spec.height);
    out.push_back(static_cast<char>(0x80 | ((spec.colorBits - 1) & 7)));
    out.push_back('\0');  // background
    out.push_back('\0');  // aspect
    out += std::string(3u << spec.colorBits, '\x10');
    if (!spec.comment.empty()) {
        out += "\x21\xFE";
        for (std::size_t at = 0; at < spec.comment.size(); at += 255) {
            const std::string part = spec.comment.substr(at, 255);
            out.push_back(static_cast<char>(part.size()));
            out += part;
        }
        out.push_back('\0');
    }
    out.push_back('\x2C');
    putLe16(out, 0);
    putLe16(out, 0);
    putLe16(out, spec.width);
    putLe16(out, spec.height);
    out.push_back('\0');  // no local colour table
    out.push_back('\x02');
    out += std::string("\x04\x8C\x3B\x05\x01\x00", 6);  // 4 data bytes, one of them ';', end
    if (spec.trailer) out.push_back(';');
    return out + spec.after;
}

// A JPEG segment: FF, marker, length (counting itself), payload.
inline std::string segment(int marker, const std::string& payload) {
    std::string out = "\xFF";
    out.push_back(static_cast<char>(marker));
    putBe16(out, static_cast<int>(payload.size()) + 2);
    return out + payload;
}

// A start-of-frame payload.
inline std::string frame(int width, int height, int components, int precision = 8) {
    std::string out;
    out.push_back(static_cast<char>(precision));
    putBe16(out, height);
    putBe16(out, width);
    out.push_back(static_cast<char>(components));
    for (int i = 0; i < components; ++i) out += std::string("\x01\x11\x00", 3);
    return out;
}

inline const std::string kJpegStart = "\xFF\xD8";
inline const std::string kJfif = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
inline const std::string kScanAndEnd =
    segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + "\x12\x34\xFF\x00\x56\xFF\xD9";

// A baseline (C0) or progressive (C2) JPEG with an APP0 segment before its frame.
inline std::string makeJpeg(int width, int height, int components, int marker = 0xC0) {
    return kJpegStart + kJfif + segment(0xDB, std::string(65, '\x01')) +
           segment(marker, frame(width, height, components)) + kScanAndEnd;
}

}  // namespace krv::test
