// The PNG reader of the program's pictures: the inflater against streams zlib wrote, the row
// filters against pictures an independent encoder filtered, the program's own art against what
// ImageMagick decodes, and damaged input of every kind failing instead of reading out of bounds.
#include "core/PngImage.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// "Yankstick ejects USB drives. " three times, "abcabcabcabc" (a copy that overlaps itself) and
// every ninth byte value (literals of the 9-bit fixed codes).
Bytes SampleText() {
    Bytes text;
    const std::string sentence = "Yankstick ejects USB drives. ";
    for (int i = 0; i < 3; ++i)
        text.insert(text.end(), sentence.begin(), sentence.end());
    const std::string run = "abcabcabcabc";
    text.insert(text.end(), run.begin(), run.end());
    for (int b = 0; b < 256; b += 9)
        text.push_back(static_cast<std::uint8_t>(b));
    return text;
}

// Five letters in an uneven mix: zlib codes this with a dynamic Huffman block.
Bytes FiveLetterText() {
    Bytes text;
    for (int i = 0; i < 600; ++i)
        text.push_back(static_cast<std::uint8_t>((i * i * 31 + (i / 5) * 17) % 5 + 'a'));
    return text;
}

// SampleText, by zlib with fixed Huffman codes.
const Bytes kFixedStream = {
    0x78, 0x01, 0x8b, 0x4c, 0xcc, 0xcb, 0x2e, 0x2e, 0xc9, 0x4c, 0xce, 0x56,
    0x48, 0xcd, 0x4a, 0x4d, 0x2e, 0x29, 0x56, 0x08, 0x0d, 0x76, 0x52, 0x48,
    0x29, 0xca, 0x2c, 0x4b, 0x2d, 0xd6, 0x53, 0x88, 0x24, 0x5b, 0x32, 0x31,
    0x29, 0x19, 0x8e, 0x18, 0x38, 0x85, 0xa4, 0x55, 0x74, 0xcd, 0xec, 0x3d,
    0x02, 0xa3, 0x92, 0x73, 0x4a, 0xeb, 0xda, 0x27, 0xcc, 0x5c, 0xb4, 0x7a,
    0xcb, 0xde, 0x63, 0xe7, 0x6f, 0x3c, 0x7c, 0xf5, 0xf9, 0x0f, 0x00, 0x93,
    0xf7, 0x31, 0xdb,
};

// FiveLetterText, by zlib at level 9: one dynamic block.
const Bytes kDynamicStream = {
    0x78, 0xda, 0xed, 0xc9, 0x31, 0x01, 0x00, 0x30, 0x0c, 0xc3, 0x30, 0xac,
    0x76, 0x12, 0xfe, 0x14, 0xc6, 0x61, 0x77, 0xf5, 0x0a, 0x37, 0x53, 0xed,
    0x68, 0x31, 0x90, 0x2e, 0x19, 0x17, 0x17, 0xff, 0xf1, 0x00, 0x6d, 0x54,
    0xe8, 0x09,
};

// SampleText with a full flush after 40 bytes: a fixed block, an empty stored block, another
// fixed block.
const Bytes kSeveralBlocksStream = {
    0x78, 0x01, 0x8a, 0x4c, 0xcc, 0xcb, 0x2e, 0x2e, 0xc9, 0x4c, 0xce, 0x56,
    0x48, 0xcd, 0x4a, 0x4d, 0x2e, 0x29, 0x56, 0x08, 0x0d, 0x76, 0x52, 0x48,
    0x29, 0xca, 0x2c, 0x4b, 0x2d, 0xd6, 0x53, 0x88, 0x44, 0x48, 0x02, 0x00,
    0x00, 0x00, 0xff, 0xff, 0xcb, 0x4a, 0x4d, 0x2e, 0x29, 0x56, 0x08, 0x0d,
    0x76, 0x52, 0x48, 0x29, 0xca, 0x2c, 0x4b, 0x2d, 0xd6, 0x53, 0x88, 0x4c,
    0xcc, 0xcb, 0x2e, 0x2e, 0xc9, 0x4c, 0xce, 0x56, 0x48, 0xcd, 0xc2, 0x90,
    0x4c, 0x4c, 0x4a, 0x86, 0x23, 0x06, 0x4e, 0x21, 0x69, 0x15, 0x5d, 0x33,
    0x7b, 0x8f, 0xc0, 0xa8, 0xe4, 0x9c, 0xd2, 0xba, 0xf6, 0x09, 0x33, 0x17,
    0xad, 0xde, 0xb2, 0xf7, 0xd8, 0xf9, 0x1b, 0x0f, 0x5f, 0x7d, 0xfe, 0x03,
    0x00, 0x93, 0xf7, 0x31, 0xdb,
};

// A zlib stream of stored blocks of at most `blockSize` bytes each.
Bytes StoredStream(const Bytes& data, std::size_t blockSize) {
    Bytes out = {0x78, 0x01};
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min(blockSize, data.size() - pos);
        const bool last = pos + n == data.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(n & 0xFF));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(~n & 0xFF));
        out.push_back(static_cast<std::uint8_t>((~n >> 8) & 0xFF));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < data.size());
    out.insert(out.end(), {0, 0, 0, 0}); // Adler-32, not read
    return out;
}

Bytes Inflated(const Bytes& stream, std::size_t limit = 1 << 20) {
    Bytes out;
    EXPECT_TRUE(InflateZlib(stream.data(), stream.size(), limit, out));
    return out;
}

TEST(PngImageTest, InflatesFixedDynamicStoredAndMixedBlocks) {
    EXPECT_EQ(Inflated(kFixedStream), SampleText());
    EXPECT_EQ(Inflated(kDynamicStream), FiveLetterText());
    EXPECT_EQ(Inflated(kSeveralBlocksStream), SampleText());
    EXPECT_EQ(Inflated(StoredStream(FiveLetterText(), 7)), FiveLetterText());
}

TEST(PngImageTest, InflatingStopsAtTheLimit) {
    const std::size_t size = SampleText().size();
    Bytes out;
    EXPECT_TRUE(InflateZlib(kFixedStream.data(), kFixedStream.size(), size, out));
    for (const Bytes& stream : {kFixedStream, kDynamicStream, StoredStream(SampleText(), 50)}) {
        Bytes cut;
        const std::size_t whole = Inflated(stream).size();
        EXPECT_FALSE(InflateZlib(stream.data(), stream.size(), whole - 1, cut));
        EXPECT_LE(cut.size(), whole - 1);
    }
}

struct DamagedStream {
    std::string name;
    Bytes stream;
};
YK_PRINT_CASE_BY_NAME(DamagedStream)

Bytes With(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

class DamagedStreamTest : public ::testing::TestWithParam<DamagedStream> {};

TEST_P(DamagedStreamTest, IsRefused) {
    const Bytes& stream = GetParam().stream;
    Bytes out;
    EXPECT_FALSE(InflateZlib(stream.data(), stream.size(), 1 << 20, out));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DamagedStreamTest,
    ::testing::Values(
        DamagedStream{"empty", {}},
        DamagedStream{"header check wrong", With(kFixedStream, 1, 0x02)},
        DamagedStream{"not deflate", With(With(kFixedStream, 0, 0x77), 1, 0x09)},
        DamagedStream{"preset dictionary", {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01}},
        DamagedStream{"reserved block type", {0x78, 0x01, 0x07}},
        // A stored block whose length and its complement disagree.
        DamagedStream{"stored length check", {0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xEF, 1, 2, 3}},
        DamagedStream{"stored block short", {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2}},
        // Fixed block: length code 257 (0000001) then distance code 0 (00000), with nothing
        // written yet to copy from.
        DamagedStream{"distance before the start", {0x78, 0x01, 0x03, 0x02, 0x00}},
        // Fixed block: literal code 286 (11000110), one the format leaves unused.
        DamagedStream{"unused length code", {0x78, 0x01, 0x1B, 0x03}},
        DamagedStream{"cut in the middle",
                      Bytes(kDynamicStream.begin(), kDynamicStream.begin() + 20)}),
    named_case::Name());

TEST(PngImageTest, EveryCutOfAStreamIsRefused) {
    // The last bytes are the Adler-32 the inflater does not read.
    for (std::size_t n = 0; n + 4 < kDynamicStream.size(); ++n) {
        Bytes out;
        EXPECT_FALSE(InflateZlib(kDynamicStream.data(), n, 1 << 20, out)) << n;
    }
}

// The pixel values of the filter fixtures, by the formula the encoder used.
std::uint8_t Sample(int x, int y, int c) {
    return static_cast<std::uint8_t>((x * 53 + y * 97 + c * 31 + x * y * 13 + (x ^ y) * 7 * c) &
                                     0xFF);
}

// 4 x 5 RGBA; rows filtered None, Sub, Up, Average and Paeth in turn; a text chunk before the
// pixels, which are split over two IDAT chunks.
const Bytes kFiltersRgba = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05,
    0x08, 0x06, 0x00, 0x00, 0x00, 0x62, 0xad, 0x4d, 0xdb, 0x00, 0x00, 0x00,
    0x0f, 0x74, 0x45, 0x58, 0x74, 0x43, 0x6f, 0x6d, 0x6d, 0x65, 0x6e, 0x74,
    0x00, 0x66, 0x69, 0x6c, 0x74, 0x65, 0x72, 0x73, 0xea, 0x9d, 0xe1, 0x3b,
    0x00, 0x00, 0x00, 0x14, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x60,
    0x90, 0xb7, 0x8b, 0x35, 0x8d, 0x6e, 0x5c, 0x9e, 0x35, 0xfd, 0xc8, 0xc7,
    0xf9, 0x97, 0xd9, 0xad, 0x8b, 0x30, 0xc5, 0x84, 0x00, 0x00, 0x00, 0x47,
    0x49, 0x44, 0x41, 0x54, 0x19, 0x13, 0xdb, 0xd7, 0x5e, 0x76, 0xb2, 0x36,
    0xd1, 0x75, 0x0a, 0xcf, 0x69, 0x04, 0xd1, 0x4c, 0x89, 0x19, 0xf9, 0x65,
    0x79, 0xcd, 0x33, 0xd6, 0x56, 0xa7, 0x05, 0xda, 0x74, 0x34, 0x56, 0x15,
    0x33, 0x1f, 0x7a, 0x50, 0x3b, 0x3b, 0x35, 0x2e, 0x3c, 0x20, 0x27, 0x27,
    0xe7, 0x4d, 0xd1, 0xeb, 0x27, 0xb1, 0x2c, 0x20, 0x15, 0x99, 0x05, 0xe5,
    0x6b, 0x33, 0xe7, 0x1d, 0xac, 0xeb, 0x28, 0x28, 0x97, 0x06, 0x00, 0xb5,
    0xe5, 0x24, 0x46, 0xc9, 0xf9, 0x03, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x49,
    0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// 3 x 5 RGB; rows filtered Paeth, Average, Up, Sub and None in turn.
const Bytes kFiltersRgb = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x05,
    0x08, 0x02, 0x00, 0x00, 0x00, 0x0f, 0x13, 0xc1, 0xf5, 0x00, 0x00, 0x00,
    0x0f, 0x74, 0x45, 0x58, 0x74, 0x43, 0x6f, 0x6d, 0x6d, 0x65, 0x6e, 0x74,
    0x00, 0x66, 0x69, 0x6c, 0x74, 0x65, 0x72, 0x73, 0xea, 0x9d, 0xe1, 0x3b,
    0x00, 0x00, 0x00, 0x14, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x61,
    0x90, 0xb7, 0x33, 0xb5, 0x71, 0x06, 0x22, 0xe6, 0xc4, 0x8a, 0xbe, 0x88,
    0x40, 0xaf, 0xf8, 0xdc, 0x43, 0x22, 0xa4, 0xfa, 0x00, 0x00, 0x00, 0x23,
    0x49, 0x44, 0x41, 0x54, 0x6a, 0xa6, 0xc4, 0x8c, 0xfc, 0xbc, 0xe6, 0x19,
    0xd5, 0x69, 0x81, 0x8c, 0xca, 0xe1, 0xdd, 0x31, 0xa1, 0x7e, 0x40, 0xc4,
    0xd0, 0xb2, 0xff, 0xd7, 0x5b, 0xfd, 0xc2, 0xb0, 0xf9, 0x2f, 0x00, 0x7b,
    0xc4, 0x12, 0x0e, 0x76, 0xe3, 0x19, 0x6e, 0x00, 0x00, 0x00, 0x00, 0x49,
    0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

RgbaImage Decoded(const Bytes& png) {
    RgbaImage image;
    EXPECT_TRUE(DecodePng(png.data(), png.size(), image));
    return image;
}

TEST(PngImageTest, UndoesEveryRowFilter) {
    struct Case {
        const Bytes* png;
        int width;
        int channels;
    };
    for (const Case& c : {Case{&kFiltersRgba, 4, 4}, Case{&kFiltersRgb, 3, 3}}) {
        const RgbaImage image = Decoded(*c.png);
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, 5);
        ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(c.width * 5 * 4));
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const std::uint8_t* p = &image.rgba[static_cast<std::size_t>(y * c.width + x) * 4];
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(p[ch], Sample(x, y, ch)) << x << "," << y << "," << ch;
                EXPECT_EQ(p[3], c.channels == 4 ? Sample(x, y, 3) : 255) << x << "," << y;
            }
        }
    }
}

struct DamagedPicture {
    std::string name;
    Bytes png;
};
YK_PRINT_CASE_BY_NAME(DamagedPicture)

// The header's byte at `offset` (counted from the chunk's data) changed.
Bytes WithHeaderByte(std::size_t offset, std::uint8_t value) {
    return With(kFiltersRgba, 16 + offset, value);
}

class DamagedPictureTest : public ::testing::TestWithParam<DamagedPicture> {};

TEST_P(DamagedPictureTest, IsRefusedAndLeavesNoPicture) {
    const Bytes& png = GetParam().png;
    RgbaImage image;
    image.width = 9;
    image.rgba.assign(4, 1);
    EXPECT_FALSE(DecodePng(png.data(), png.size(), image));
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_TRUE(image.rgba.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, DamagedPictureTest,
    ::testing::Values(
        DamagedPicture{"not a png", With(kFiltersRgba, 1, 'Q')},
        DamagedPicture{"16-bit samples", WithHeaderByte(8, 16)},
        DamagedPicture{"palette", WithHeaderByte(9, 3)},
        DamagedPicture{"grey", WithHeaderByte(9, 0)},
        DamagedPicture{"interlaced", WithHeaderByte(12, 1)},
        DamagedPicture{"zero width", WithHeaderByte(3, 0)},
        // 0x01000004 pixels wide.
        DamagedPicture{"huge width", WithHeaderByte(0, 1)},
        // 4 x 6: the pixels are a row short.
        DamagedPicture{"fewer rows than the header says", WithHeaderByte(7, 6)},
        // 4 x 4: the pixels hold a row more.
        DamagedPicture{"more rows than the header says", WithHeaderByte(7, 4)},
        // The first deflate byte of the first IDAT chunk now names the reserved block type.
        DamagedPicture{"damaged pixels", With(kFiltersRgba, 68 + 2, 0xFF)},
        // A chunk length running past the end of the file.
        DamagedPicture{"chunk past the end", With(kFiltersRgba, 33 + 1, 0x7F)},
        DamagedPicture{"no end chunk",
                       Bytes(kFiltersRgba.begin(), kFiltersRgba.end() - 12)}),
    named_case::Name());

TEST(PngImageTest, EveryCutOfAPictureIsRefused) {
    for (std::size_t n = 0; n < kFiltersRgba.size(); ++n) {
        RgbaImage image;
        EXPECT_FALSE(DecodePng(kFiltersRgba.data(), n, image)) << n;
    }
}

TEST(PngImageTest, PremultipliesRoundingToTheNearestAndSwapsToBgra) {
    RgbaImage image;
    image.width = 4;
    image.height = 1;
    image.rgba = {
        255, 128, 1,   255, // opaque: unchanged
        255, 128, 1,   128, // half: 128, 64 (64.25), 1 (0.50 rounds up)
        200, 100, 50,  0,   // clear: all zero
        10,  20,  254, 1,   // nearly clear: 0 (0.04), 0 (0.08), 1 (0.996)
    };
    const std::vector<std::uint8_t> expected = {
        1, 128, 255, 255, //
        1, 64,  128, 128, //
        0, 0,   0,   0,   //
        1, 0,   0,   1,   //
    };
    EXPECT_EQ(PremultipliedBgra(image), expected);
}

// The program's own pictures, read from the source tree: on the host only, since the Windows
// tests run where the tree may not be at the same path.
#ifndef _WIN32

// FNV-1a, 64 bits: a fingerprint of a picture's pixels.
std::uint64_t Fingerprint(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

struct ArtPicture {
    std::string name;
    int side;
    std::uint64_t fingerprint; // of ImageMagick's RGBA pixels (convert x.png -depth 8 RGBA:-)
};
YK_PRINT_CASE_BY_NAME(ArtPicture)

class ArtTest : public ::testing::TestWithParam<ArtPicture> {};

TEST_P(ArtTest, DecodesLikeAnIndependentDecoder) {
    const std::string path = std::string(YK_SOURCE_DIR) + "/res/art/" + GetParam().name + ".png";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const Bytes png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const RgbaImage image = Decoded(png);
    EXPECT_EQ(image.width, GetParam().side);
    EXPECT_EQ(image.height, GetParam().side);
    EXPECT_EQ(Fingerprint(image.rgba), GetParam().fingerprint);
}

INSTANTIATE_TEST_SUITE_P(Art, ArtTest,
                         ::testing::Values(ArtPicture{"logo", 512, 0xbc36ae84df33d5d5ULL},
                                           ArtPicture{"drive0", 32, 0x33fd7e80e4ba29ULL},
                                           ArtPicture{"drive1", 32, 0x6e8dc2439596927eULL},
                                           ArtPicture{"drive2", 32, 0x2a8bd217665f2d47ULL},
                                           ArtPicture{"drive3", 32, 0x168239fb6c6cb53ULL},
                                           ArtPicture{"button0", 32, 0x29e3abfc11e86513ULL},
                                           ArtPicture{"button1", 32, 0x2ec19e77bdd2ae02ULL},
                                           ArtPicture{"button2", 32, 0xc67615e8a210933ULL}),
                         named_case::Name());

#endif

} // namespace
