// The native host: fonts, brushes, the peer registry and the routing of notifications.
#include "ui/NativeWin.h"

#include "ui/ImageList.h"

#include <algorithm>

namespace {

int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// Segoe UI where the system has it, else the face of the system's message font.
std::wstring ChooseFontFace() {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    wcscpy_s(wanted.lfFaceName, L"Segoe UI");
    bool found = false;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &wanted, FontFound, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    if (found)
        return L"Segoe UI";
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) &&
        metrics.lfMessageFont.lfFaceName[0] != L'\0')
        return metrics.lfMessageFont.lfFaceName;
    return L"Tahoma";
}

} // namespace

NativeHost::NativeHost(TForm& form, HINSTANCE instance)
    : form_(&form), instance_(instance),
      taskbarCreated_(RegisterWindowMessageW(L"TaskbarCreated")), fontFace_(ChooseFontFace()) {}

NativeHost::~NativeHost() {
    DropResources();
    for (auto& [color, brush] : brushes_)
        DeleteObject(brush);
}

void NativeHost::DropResources() {
    for (auto& [height, font] : fonts_)
        DeleteObject(font);
    fonts_.clear();
    for (auto& [list, handle] : imageLists_)
        ImageList_Destroy(handle);
    imageLists_.clear();
    DropPictures();
}

HFONT NativeHost::Font(int designHeight) {
    const int pixels = ScaleToDpi(designHeight, Dpi());
    auto it = fonts_.find(pixels);
    if (it != fonts_.end())
        return it->second;
    // A negative height asks for the character height, not the cell height.
    HFONT font = CreateFontW(-pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, fontFace_.c_str());
    fonts_[pixels] = font;
    return font;
}

HBRUSH NativeHost::Brush(COLORREF color) {
    auto it = brushes_.find(color);
    if (it != brushes_.end())
        return it->second;
    HBRUSH brush = CreateSolidBrush(color);
    brushes_[color] = brush;
    return brush;
}

HIMAGELIST NativeHost::ImageList(const TImageList& images) {
    auto it = imageLists_.find(&images);
    if (it != imageLists_.end())
        return it->second;
    const int size = images.PixelSize(Dpi());
    HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR32, images.Count(), 0);
    for (int id : images.ResourceIds()) {
        const PremultipliedBitmap picture = Picture(id, size, size);
        ImageList_Add(list, picture.bitmap, nullptr);
    }
    imageLists_[&images] = list;
    return list;
}

void NativeHost::Register(const TComponent& component, WinPeer& peer) {
    byComponent_[&component] = &peer;
    if (peer.Window() != nullptr)
        byWindow_[peer.Window()] = &peer;
}

WinPeer* NativeHost::PeerOf(HWND window) const {
    auto it = byWindow_.find(window);
    return it == byWindow_.end() ? nullptr : it->second;
}

WinPeer* NativeHost::PeerOf(const TComponent& component) const {
    auto it = byComponent_.find(&component);
    return it == byComponent_.end() ? nullptr : it->second;
}

HWND NativeHost::WindowOf(const TComponent* component) const {
    if (component == form_)
        return form_->Handle();
    WinPeer* peer = component != nullptr ? PeerOf(*component) : nullptr;
    return peer != nullptr ? peer->Window() : nullptr;
}

bool NativeHost::Route(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_COMMAND: {
        WinPeer* peer = PeerOf(reinterpret_cast<HWND>(lParam));
        if (peer == nullptr || !peer->OnCommand(HIWORD(wParam)))
            return false;
        result = 0;
        return true;
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        WinPeer* peer = PeerOf(header->hwndFrom);
        return peer != nullptr && peer->OnNotify(header, result);
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        WinPeer* peer = PeerOf(item->hwndItem);
        if (peer == nullptr || !peer->OnDrawItem(*item))
            return false;
        result = TRUE;
        return true;
    }
    case WM_CONTEXTMENU: {
        // Sent to the control and passed up to its parents: wParam names the control.
        WinPeer* peer = PeerOf(reinterpret_cast<HWND>(wParam));
        if (peer == nullptr || !peer->OnContextMenu(lParam))
            return false;
        result = 0;
        return true;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX: {
        WinPeer* peer = PeerOf(reinterpret_cast<HWND>(lParam));
        HBRUSH brush = peer != nullptr ? peer->OnCtlColor(reinterpret_cast<HDC>(wParam)) : nullptr;
        if (brush == nullptr)
            return false;
        result = reinterpret_cast<LRESULT>(brush);
        return true;
    }
    default:
        return false;
    }
}

void NativeHost::DpiChanged(int dpi) {
    form_->SetDpi(dpi);
    DropResources();
    for (auto& [component, peer] : byComponent_)
        peer->OnDpiChanged();
}

void NativeHost::EnableControl(HWND window, bool enabled) {
    if (!enabled) {
        const HWND focus = GetFocus();
        if (focus != nullptr && (focus == window || IsChild(window, focus)))
            focusToRestore_ = focus;
        EnableWindow(window, FALSE);
        return;
    }
    EnableWindow(window, TRUE);
    if (focusToRestore_ == nullptr || !IsWindow(focusToRestore_)) {
        focusToRestore_ = nullptr;
        return;
    }
    if (!IsWindowEnabled(focusToRestore_))
        return; // not on again yet: a later switch brings the focus back
    // Only while the focus is still nowhere in the active window (or on the window itself, where
    // the system puts it when a message box closes): a click elsewhere, or another program's
    // window in front, has the last word.
    const HWND focus = GetFocus();
    if ((focus == nullptr || focus == form_->Handle()) && GetActiveWindow() == form_->Handle())
        SetFocus(focusToRestore_);
    focusToRestore_ = nullptr;
}

void ControlPeer::Update(Aspect what) {
    HWND window = Window();
    switch (what) {
    case Aspect::Caption:
        SetWindowTextW(window, control_->Caption().c_str());
        break;
    case Aspect::Enabled:
        Host().EnableControl(window, control_->Enabled());
        InvalidateRect(window, nullptr, TRUE);
        break;
    case Aspect::Visible:
        ShowWindow(window, control_->Visible() ? SW_SHOWNA : SW_HIDE);
        break;
    case Aspect::Bounds: {
        const TRect& r = control_->BoundsRect();
        SetWindowPos(window, nullptr, r.left, r.top, r.Width(), r.Height(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        break;
    }
    case Aspect::Font:
        SendMessageW(window, WM_SETFONT,
                     reinterpret_cast<WPARAM>(Host().Font(control_->EffectiveFontHeight())), TRUE);
        break;
    default:
        break;
    }
}

HWND CreateChild(NativeHost& host, const TControl& control, const wchar_t* className, DWORD style,
                 DWORD exStyle) {
    const TRect& r = control.BoundsRect();
    HWND parent = host.WindowOf(control.Parent());
    const DWORD visible = control.Visible() ? WS_VISIBLE : 0;
    HWND window = CreateWindowExW(
        exStyle, className, control.Caption().c_str(), WS_CHILD | visible | style, r.left, r.top,
        r.Width(), r.Height(), parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.Id())),
        host.Instance(), nullptr);
    if (window != nullptr) {
        SendMessageW(window, WM_SETFONT,
                     reinterpret_cast<WPARAM>(host.Font(control.EffectiveFontHeight())), FALSE);
        if (!control.Enabled())
            EnableWindow(window, FALSE);
    }
    return window;
}

void FillSolid(HDC dc, const RECT& rect, COLORREF color) {
    const COLORREF old = SetBkColor(dc, color);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    SetBkColor(dc, old);
}

void FrameSolid(HDC dc, const RECT& rect, COLORREF color) {
    RECT edge = rect;
    edge.bottom = edge.top + 1;
    FillSolid(dc, edge, color);
    edge = rect;
    edge.top = edge.bottom - 1;
    FillSolid(dc, edge, color);
    edge = rect;
    edge.right = edge.left + 1;
    FillSolid(dc, edge, color);
    edge = rect;
    edge.left = edge.right - 1;
    FillSolid(dc, edge, color);
}

void DrawListImage(HDC dc, HIMAGELIST list, int index, int x, int y, bool enabled) {
    IMAGELISTDRAWPARAMS params{};
    params.cbSize = sizeof(params);
    params.himl = list;
    params.i = index;
    params.hdcDst = dc;
    params.x = x;
    params.y = y;
    params.rgbBk = CLR_NONE;
    params.rgbFg = CLR_NONE;
    params.fStyle = ILD_TRANSPARENT;
    params.fState = enabled ? ILS_NORMAL : ILS_ALPHA;
    params.Frame = enabled ? 0 : 110; // the alpha of a disabled picture
    ImageList_DrawIndirect(&params);
}

bool PaintByPeer(WinPeer& peer, UINT message, LRESULT& result) {
    if (message == WM_ERASEBKGND) {
        result = 1; // the paint covers everything; no flicker
        return true;
    }
    if (message != WM_PAINT)
        return false;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(peer.Window(), &paint);
    peer.Host().Guard([&] { peer.Paint(dc); });
    EndPaint(peer.Window(), &paint);
    result = 0;
    return true;
}

void FillRounded(HDC dc, const RECT& rect, int radius, COLORREF fill, COLORREF border) {
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN pen = CreatePen(PS_SOLID, 1, border);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, radius, radius);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
}
