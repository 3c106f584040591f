// Native panels (the pages, the flow panel and the grid panel) and the logo image.
#include "ui/NativeWin.h"

#include "ui/ListView.h"
#include "ui/Memo.h"
#include "ui/Widgets.h"

#include <algorithm>

namespace {

constexpr const wchar_t* kPanelClass = L"YankstickPanel";
constexpr const wchar_t* kImageClass = L"YankstickImage";

// Fields (the list and the bordered memo) get a thin frame drawn by their panel, which looks
// right on the dark background where the system's 3-D edge does not.
bool Framed(const TControl& control) {
    if (dynamic_cast<const TListView*>(&control) != nullptr)
        return true;
    const auto* memo = dynamic_cast<const TMemo*>(&control);
    return memo != nullptr && memo->border;
}

class PanelPeer : public ControlPeer {
  public:
    PanelPeer(NativeHost& host, TWinControl& panel, HWND window)
        : ControlPeer(host, panel, window), panel_(&panel) {}

    void Update(Aspect what) override {
        ControlPeer::Update(what);
        if (what == Aspect::Bounds)
            InvalidateRect(Window(), nullptr, TRUE); // the frames around the fields move too
    }

    LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        LRESULT routed = 0;
        if (Host().Route(window, message, wParam, lParam, routed))
            return routed;
        if (PaintByPeer(*this, message, routed))
            return routed;
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void Paint(HDC dc) override {
        RECT client{};
        GetClientRect(Window(), &client);
        FillSolid(dc, client, Theme::kPage);
        for (const TControl* child : panel_->Controls()) {
            if (!child->Visible() || !Framed(*child))
                continue;
            const TRect& r = child->BoundsRect();
            FrameSolid(dc, {r.left - 1, r.top - 1, r.right + 1, r.bottom + 1}, Theme::kBorder);
        }
    }

  private:
    TWinControl* panel_;
};

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* peer = reinterpret_cast<PanelPeer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (peer == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = 0;
    peer->Host().Guard([&] { result = peer->Handle(window, message, wParam, lParam); });
    return result;
}

class ImagePeer : public ControlPeer {
  public:
    ImagePeer(NativeHost& host, TImage& image, HWND window)
        : ControlPeer(host, image, window), image_(&image) {}

    void Update(Aspect what) override {
        ControlPeer::Update(what);
        if (what == Aspect::Bounds)
            InvalidateRect(Window(), nullptr, TRUE);
    }

    // The picture stretched proportionally into the control and centred.
    void Paint(HDC dc) override {
        RECT client{};
        GetClientRect(Window(), &client);
        FillSolid(dc, client, Theme::kPage);
        const int side = std::min(client.right - client.left, client.bottom - client.top);
        const PremultipliedBitmap picture = Host().Picture(image_->ResourceId(), side, side);
        if (picture.bitmap == nullptr)
            return;
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(source, picture.bitmap);
        const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        GdiAlphaBlend(dc, (client.right - side) / 2, (client.bottom - side) / 2, side, side, source,
                      0, 0, picture.width, picture.height, blend);
        SelectObject(source, old);
        DeleteDC(source);
    }

  private:
    TImage* image_;
};

LRESULT CALLBACK ImageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* peer = reinterpret_cast<ImagePeer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    LRESULT result = 0;
    if (peer != nullptr && PaintByPeer(*peer, message, result))
        return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterClassOnce(HINSTANCE instance, const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(instance, name, &existing))
        return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    RegisterClassExW(&windowClass);
}

} // namespace

void CreatePanelPeer(NativeHost& host, TWinControl& panel) {
    RegisterClassOnce(host.Instance(), kPanelClass, PanelProc);
    HWND window = CreateChild(host, panel, kPanelClass, WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                              WS_EX_CONTROLPARENT);
    auto peer = std::make_unique<PanelPeer>(host, panel, window);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(peer.get()));
    host.Register(panel, *peer);
    panel.AttachPeer(std::move(peer));
}

void CreateImagePeer(NativeHost& host, TImage& image) {
    RegisterClassOnce(host.Instance(), kImageClass, ImageProc);
    HWND window = CreateChild(host, image, kImageClass, 0);
    auto peer = std::make_unique<ImagePeer>(host, image, window);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(peer.get()));
    host.Register(image, *peer);
    image.AttachPeer(std::move(peer));
}
