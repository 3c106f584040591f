// Pictures: the PNG resources decoded with WIC into premultiplied 32-bit bitmaps, resampled
// with an area filter to the size the screen needs.
#include "ui/NativeWin.h"

#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Releases a COM interface on every way out.
template <class T> class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_ != nullptr)
            p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T** Out() { return &p_; }
    T* operator->() const { return p_; }
    T* Get() const { return p_; }

  private:
    T* p_ = nullptr;
};

// COM for the decoding, undone only if this call started it.
class ComInit {
  public:
    ComInit() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComInit() {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;

  private:
    HRESULT result_;
};

// Premultiplied BGRA pixels, top row first.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<BYTE> bgra;
};

} // namespace

// COM and the imaging factory, made once.
class PictureDecoder {
  public:
    bool Ready() {
        if (factory_.Get() == nullptr)
            CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IWICImagingFactory, reinterpret_cast<void**>(factory_.Out()));
        return factory_.Get() != nullptr;
    }
    IWICImagingFactory* operator->() const { return factory_.Get(); }

  private:
    ComInit com_; // destroyed last: the factory goes before COM does
    ComPtr<IWICImagingFactory> factory_;
};

void DestroyPictureDecoder(PictureDecoder* decoder) {
    delete decoder;
}

namespace {

bool Decode(PictureDecoder& factory, HINSTANCE instance, int resourceId, Pixels& out) {
    HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(resourceId), RT_RCDATA);
    HGLOBAL loaded = resource != nullptr ? LoadResource(instance, resource) : nullptr;
    auto* data = loaded != nullptr ? static_cast<BYTE*>(LockResource(loaded)) : nullptr;
    const DWORD size = resource != nullptr ? SizeofResource(instance, resource) : 0;
    if (data == nullptr || size == 0 || !factory.Ready())
        return false;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateStream(stream.Out())) ||
        FAILED(stream->InitializeFromMemory(data, size)) ||
        FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnLoad,
                                                decoder.Out())) ||
        FAILED(decoder->GetFrame(0, frame.Out())) ||
        FAILED(factory->CreateFormatConverter(converter.Out())) ||
        FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return false;
    UINT w = 0;
    UINT h = 0;
    if (FAILED(converter->GetSize(&w, &h)) || w == 0 || h == 0)
        return false;
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.bgra.resize(static_cast<std::size_t>(w) * h * 4);
    return SUCCEEDED(
        converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(out.bgra.size()), out.bgra.data()));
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
    if (!decoder_)
        decoder_.reset(new PictureDecoder);
    if (width > 0 && height > 0 && Decode(*decoder_, instance_, resourceId, decoded)) {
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
