// PNG: the chunks, a zlib inflater (stored, fixed and dynamic Huffman blocks) and the five row
// filters. The pictures are the program's own resources, so the checksums (CRC, Adler-32) are not
// checked; every length and index is, so a damaged picture fails instead of reading past its end.
#include "core/PngImage.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// Reads bits least significant first, the order deflate packs them.
class BitReader {
  public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The next `count` bits (at most 16); a read past the end sets Overrun and gives 0s.
    unsigned Bits(int count) {
        while (held_ < count) {
            if (pos_ == size_) {
                overrun_ = true;
                return 0;
            }
            buffer_ |= static_cast<std::uint32_t>(data_[pos_++]) << held_;
            held_ += 8;
        }
        const unsigned value = buffer_ & ((1u << count) - 1u);
        buffer_ >>= count;
        held_ -= count;
        return value;
    }
    // Drops the bits left in the current byte (a stored block starts on a byte).
    void AlignToByte() {
        buffer_ = 0;
        held_ = 0;
    }
    // Whole bytes, after AlignToByte.
    bool Bytes(std::size_t count, std::vector<std::uint8_t>& out) {
        if (size_ - pos_ < count) {
            overrun_ = true;
            return false;
        }
        out.insert(out.end(), data_ + pos_, data_ + pos_ + count);
        pos_ += count;
        return true;
    }
    bool Overrun() const { return overrun_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::uint32_t buffer_ = 0;
    int held_ = 0;
    bool overrun_ = false;
};

constexpr int kMaxBits = 15;

// A canonical Huffman code: how many codes each length has, and the symbols in code order.
struct Huffman {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::vector<std::uint16_t> symbols;
};

// False for an over-subscribed set of lengths (more codes than the lengths allow).
bool BuildHuffman(const std::uint8_t* lengths, int n, Huffman& h) {
    h.count.fill(0);
    for (int i = 0; i < n; ++i)
        ++h.count[lengths[i]];
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = left * 2 - h.count[len];
        if (left < 0)
            return false;
    }
    std::array<std::uint16_t, kMaxBits + 2> offset{};
    for (int len = 1; len <= kMaxBits; ++len)
        offset[len + 1] = static_cast<std::uint16_t>(offset[len] + h.count[len]);
    h.symbols.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        if (lengths[i] != 0)
            h.symbols[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    return true;
}

// The next symbol, or -1 when the bits match no code.
int DecodeSymbol(BitReader& in, const Huffman& h) {
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        code |= static_cast<int>(in.Bits(1));
        const int count = h.count[len];
        if (code - first < count)
            return h.symbols[static_cast<std::size_t>(index + code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                       1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                                       4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,
                                                         4, 4, 5, 5, 6, 6, 7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The literals and copies of one Huffman-coded block, up to its end-of-block symbol.
bool InflateCodes(BitReader& in, const Huffman& literals, const Huffman& distances,
                  std::size_t limit, std::vector<std::uint8_t>& out) {
    for (;;) {
        const int symbol = DecodeSymbol(in, literals);
        if (symbol < 0 || in.Overrun())
            return false;
        if (symbol < 256) {
            if (out.size() == limit)
                return false;
            out.push_back(static_cast<std::uint8_t>(symbol));
            continue;
        }
        if (symbol == 256)
            return true;
        const int lengthCode = symbol - 257;
        if (lengthCode >= static_cast<int>(kLengthBase.size()))
            return false;
        const std::size_t length = kLengthBase[lengthCode] + in.Bits(kLengthExtra[lengthCode]);
        const int distanceCode = DecodeSymbol(in, distances);
        if (distanceCode < 0 || distanceCode >= static_cast<int>(kDistanceBase.size()))
            return false;
        const std::size_t distance =
            kDistanceBase[distanceCode] + in.Bits(kDistanceExtra[distanceCode]);
        if (in.Overrun() || distance > out.size() || limit - out.size() < length)
            return false;
        // Byte by byte: a copy may overlap what it is writing (a run).
        const std::size_t from = out.size() - distance;
        for (std::size_t i = 0; i < length; ++i)
            out.push_back(out[from + i]);
    }
}

bool FixedCodes(Huffman& literals, Huffman& distances) {
    std::array<std::uint8_t, 288> lengths{};
    for (int i = 0; i < 288; ++i)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::array<std::uint8_t, 30> distanceLengths{};
    distanceLengths.fill(5);
    return BuildHuffman(lengths.data(), 288, literals) &&
           BuildHuffman(distanceLengths.data(), 30, distances);
}

// The code lengths of a dynamic block, themselves Huffman coded.
bool DynamicCodes(BitReader& in, Huffman& literals, Huffman& distances) {
    const int literalCount = static_cast<int>(in.Bits(5)) + 257;
    const int distanceCount = static_cast<int>(in.Bits(5)) + 1;
    const int lengthCodeCount = static_cast<int>(in.Bits(4)) + 4;
    if (literalCount > 286 || distanceCount > 30)
        return false;
    static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> lengthLengths{};
    for (int i = 0; i < lengthCodeCount; ++i)
        lengthLengths[kOrder[i]] = static_cast<std::uint8_t>(in.Bits(3));
    Huffman lengthCode;
    if (in.Overrun() || !BuildHuffman(lengthLengths.data(), 19, lengthCode))
        return false;

    std::array<std::uint8_t, 286 + 30> lengths{};
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        const int symbol = DecodeSymbol(in, lengthCode);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        int repeat = 0;
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(in.Bits(2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(in.Bits(3));
        } else {
            repeat = 11 + static_cast<int>(in.Bits(7));
        }
        if (i + repeat > total)
            return false;
        while (repeat-- > 0)
            lengths[i++] = value;
    }
    // A block without an end-of-block code could never end.
    return !in.Overrun() && lengths[256] != 0 &&
           BuildHuffman(lengths.data(), literalCount, literals) &&
           BuildHuffman(lengths.data() + literalCount, distanceCount, distances);
}

bool InflateBlocks(BitReader& in, std::size_t limit, std::vector<std::uint8_t>& out) {
    bool last = false;
    while (!last) {
        last = in.Bits(1) != 0;
        const unsigned type = in.Bits(2);
        if (in.Overrun())
            return false;
        if (type == 0) {
            in.AlignToByte();
            const unsigned length = in.Bits(16);
            const unsigned check = in.Bits(16);
            if (in.Overrun() || (length ^ 0xFFFFu) != check || limit - out.size() < length ||
                !in.Bytes(length, out))
                return false;
            continue;
        }
        Huffman literals;
        Huffman distances;
        const bool codes = type == 1   ? FixedCodes(literals, distances)
                           : type == 2 ? DynamicCodes(in, literals, distances)
                                       : false;
        if (!codes || !InflateCodes(in, literals, distances, limit, out))
            return false;
    }
    return true;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Undoes the row filters in place: `raw` holds each row as its filter byte and `stride` bytes.
bool Unfilter(std::vector<std::uint8_t>& raw, int height, std::size_t stride, int channels) {
    const std::uint8_t* previous = nullptr;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = &raw[static_cast<std::size_t>(y) * (stride + 1)];
        const std::uint8_t filter = row[0];
        std::uint8_t* x = row + 1;
        for (std::size_t i = 0; i < stride; ++i) {
            const int left = i >= static_cast<std::size_t>(channels) ? x[i - channels] : 0;
            const int up = previous != nullptr ? previous[i] : 0;
            const int upLeft =
                previous != nullptr && i >= static_cast<std::size_t>(channels) ? previous[i - channels]
                                                                               : 0;
            int predicted = 0;
            switch (filter) {
            case 0:
                break;
            case 1:
                predicted = left;
                break;
            case 2:
                predicted = up;
                break;
            case 3:
                predicted = (left + up) / 2;
                break;
            case 4:
                predicted = Paeth(left, up, upLeft);
                break;
            default:
                return false;
            }
            x[i] = static_cast<std::uint8_t>(x[i] + predicted);
        }
        previous = x;
    }
    return true;
}

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
};

// The header's fields, when they name a picture this reader can take.
bool ReadHeader(const std::uint8_t* p, Header& header) {
    header.width = BigEndian32(p);
    header.height = BigEndian32(p + 4);
    const std::uint8_t depth = p[8];
    const std::uint8_t colour = p[9];
    const bool plain = p[10] == 0 && p[11] == 0 && p[12] == 0; // deflate, filter set 0, no interlace
    header.channels = colour == 6 ? 4 : colour == 2 ? 3 : 0;
    // The size bound keeps a damaged header from asking for gigabytes.
    constexpr std::uint32_t kMaxSide = 4096;
    return depth == 8 && header.channels != 0 && plain && header.width > 0 &&
           header.height > 0 && header.width <= kMaxSide && header.height <= kMaxSide;
}

bool DecodeInto(const std::uint8_t* data, std::size_t size, RgbaImage& out) {
    static constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
    if (size < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), data))
        return false;
    Header header;
    bool haveHeader = false;
    bool ended = false;
    std::vector<std::uint8_t> compressed;
    for (std::size_t pos = kSignature.size(); !ended;) {
        if (size - pos < 12)
            return false;
        const std::uint32_t length = BigEndian32(data + pos);
        if (length > size - pos - 12)
            return false;
        const std::uint8_t* type = data + pos + 4;
        const std::uint8_t* body = data + pos + 8;
        const auto is = [type](const char* name) { return std::equal(type, type + 4, name); };
        if (!haveHeader) {
            if (!is("IHDR") || length != 13 || !ReadHeader(body, header))
                return false;
            haveHeader = true;
        } else if (is("IDAT")) {
            compressed.insert(compressed.end(), body, body + length);
        } else if (is("IEND")) {
            ended = true;
        } else if (is("IHDR")) {
            return false;
        }
        pos += 12 + static_cast<std::size_t>(length);
    }
    const std::size_t stride = static_cast<std::size_t>(header.width) * header.channels;
    const std::size_t expected = (stride + 1) * header.height;
    std::vector<std::uint8_t> raw;
    raw.reserve(expected);
    if (!InflateZlib(compressed.data(), compressed.size(), expected, raw) ||
        raw.size() != expected ||
        !Unfilter(raw, static_cast<int>(header.height), stride, header.channels))
        return false;

    out.width = static_cast<int>(header.width);
    out.height = static_cast<int>(header.height);
    out.rgba.resize(static_cast<std::size_t>(header.width) * header.height * 4);
    std::uint8_t* to = out.rgba.data();
    for (std::uint32_t y = 0; y < header.height; ++y) {
        const std::uint8_t* from = &raw[y * (stride + 1) + 1];
        for (std::uint32_t x = 0; x < header.width; ++x, from += header.channels, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = header.channels == 4 ? from[3] : 255;
        }
    }
    return true;
}

} // namespace

bool InflateZlib(const std::uint8_t* data, std::size_t size, std::size_t limit,
                 std::vector<std::uint8_t>& out) {
    // The header: deflate with a window of at most 32 KiB, a valid check, no preset dictionary.
    if (size < 2 || (data[0] & 0x0F) != 8 || (data[0] >> 4) > 7 ||
        ((data[0] << 8) | data[1]) % 31 != 0 || (data[1] & 0x20) != 0)
        return false;
    BitReader in(data + 2, size - 2);
    return InflateBlocks(in, limit, out);
}

bool DecodePng(const std::uint8_t* data, std::size_t size, RgbaImage& out) {
    out = RgbaImage{};
    if (DecodeInto(data, size, out))
        return true;
    out = RgbaImage{};
    return false;
}

std::vector<std::uint8_t> PremultipliedBgra(const RgbaImage& image) {
    std::vector<std::uint8_t> bgra(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        const unsigned alpha = image.rgba[i + 3];
        // Rounded to the nearest: c * a / 255.
        const auto scale = [alpha](unsigned c) {
            return static_cast<std::uint8_t>((c * alpha + 127) / 255);
        };
        bgra[i] = scale(image.rgba[i + 2]);
        bgra[i + 1] = scale(image.rgba[i + 1]);
        bgra[i + 2] = scale(image.rgba[i]);
        bgra[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    return bgra;
}
