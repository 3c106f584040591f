// Pictures: the PNG resources decoded (PngImage) into premultiplied 32-bit bitmaps, resampled
// with an area filter to the size the screen needs.
#include "ui/NativeWin.h"

#include "core/PngImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Premultiplied BGRA pixels, top row first.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<BYTE> bgra;
};

bool Decode(HINSTANCE instance, int resourceId, Pixels& out) {
    HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(resourceId), RT_RCDATA);
    HGLOBAL loaded = resource != nullptr ? LoadResource(instance, resource) : nullptr;
    auto* data = loaded != nullptr ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    const DWORD size = resource != nullptr ? SizeofResource(instance, resource) : 0;
    RgbaImage image;
    if (data == nullptr || size == 0 || !DecodePng(data, size, image))
        return false;
    out.width = image.width;
    out.height = image.height;
    out.bgra = PremultipliedBgra(image);
    return true;
}

// One axis of an area filter: for each target pixel, the source pixels it covers and how much.
struct Tap {
    int source;
    double weight;
};

std::vector<std::vector<Tap>> AreaTaps(int from, int to) {
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(to));
    const double scale = static_cast<double>(from) / to;
    for (int t = 0; t < to; ++t) {
        double start = t * scale;
        double end = (t + 1) * scale;
        if (scale < 1.0) {
            // Enlarging: blend the two nearest source pixels (bilinear).
            const double centre = (t + 0.5) * scale - 0.5;
            const int left = static_cast<int>(std::floor(centre));
            const double f = centre - left;
            taps[t].push_back({std::clamp(left, 0, from - 1), 1.0 - f});
            taps[t].push_back({std::clamp(left + 1, 0, from - 1), f});
            continue;
        }
        for (int s = static_cast<int>(start); s < from && s < end; ++s) {
            const double cover = std::min<double>(end, s + 1) - std::max<double>(start, s);
            if (cover > 0)
                taps[t].push_back({s, cover / scale});
        }
    }
    return taps;
}

Pixels Resample(const Pixels& in, int width, int height) {
    if (in.width == width && in.height == height)
        return in;
    const auto xs = AreaTaps(in.width, width);
    const auto ys = AreaTaps(in.height, height);
    Pixels out;
    out.width = width;
    out.height = height;
    out.bgra.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (const Tap& ty : ys[static_cast<std::size_t>(y)]) {
                for (const Tap& tx : xs[static_cast<std::size_t>(x)]) {
                    const BYTE* p =
                        &in.bgra[(static_cast<std::size_t>(ty.source) * in.width + tx.source) * 4];
                    const double w = ty.weight * tx.weight;
                    for (int c = 0; c < 4; ++c)
                        sum[c] += p[c] * w;
                }
            }
            BYTE* q = &out.bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            for (int c = 0; c < 4; ++c)
                q[c] = static_cast<BYTE>(std::clamp(std::lround(sum[c]), 0L, 255L));
            // Premultiplied colour never exceeds its alpha.
            for (int c = 0; c < 3; ++c)
                q[c] = std::min(q[c], q[3]);
        }
    }
    return out;
}

} // namespace

PremultipliedBitmap NativeHost::Picture(int resourceId, int width, int height) {
    const auto key = std::make_tuple(resourceId, width, height);
    auto it = pictures_.find(key);
    if (it != pictures_.end())
        return it->second;
    PremultipliedBitmap result;
    Pixels decoded;
    if (width > 0 && height > 0 && Decode(instance_, resourceId, decoded)) {
        const Pixels pixels = Resample(decoded, width, height);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height; // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        result.bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (result.bitmap != nullptr) {
            std::copy(pixels.bgra.begin(), pixels.bgra.end(), static_cast<BYTE*>(bits));
            result.width = width;
            result.height = height;
        }
    }
    pictures_[key] = result;
    return result;
}

void NativeHost::DropPictures() {
    for (auto& [key, picture] : pictures_) {
        if (picture.bitmap != nullptr)
            DeleteObject(picture.bitmap);
    }
    pictures_.clear();
}
