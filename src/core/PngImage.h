// A small PNG reader for the program's own pictures (8-bit RGB and RGBA, not interlaced): a
// system image codec would cost the process its codec DLLs, several megabytes of memory and a
// noticeable part of the start, for eight small pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Straight (not premultiplied) RGBA pixels, top row first.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The zlib stream's inflated bytes; false when the stream is malformed or would inflate to more
// than `limit` bytes.
bool InflateZlib(const std::uint8_t* data, std::size_t size, std::size_t limit,
                 std::vector<std::uint8_t>& out);

// Decodes a PNG of 8-bit samples, colour type RGB or RGBA, without interlacing. False, with
// `out` left empty, for anything else or a damaged file.
bool DecodePng(const std::uint8_t* data, std::size_t size, RgbaImage& out);

// The pixels as premultiplied BGRA, the layout of a 32-bit DIB that AlphaBlend takes.
std::vector<std::uint8_t> PremultipliedBgra(const RgbaImage& image);
