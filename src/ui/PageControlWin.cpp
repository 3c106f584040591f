// The native page control: a system tab control, painted dark by us, whose pages are panels.
// A page change by mouse, keyboard or a TCM_SETCURSEL / TCM_SETCURFOCUS from outside is
// followed by the widget, which shows the page.
#include "ui/NativeWin.h"

#include "ui/PageControl.h"

#include <algorithm>

namespace {

class PageControlPeer : public ControlPeer {
  public:
    PageControlPeer(NativeHost& host, TPageControl& control, HWND window)
        : ControlPeer(host, control, window), control_(&control) {}

    void Update(Aspect what) override {
        ControlPeer::Update(what);
        if (what == Aspect::Selection) {
            SendMessageW(Window(), TCM_SETCURSEL, static_cast<WPARAM>(control_->ActivePageIndex()),
                         0);
            InvalidateRect(Window(), nullptr, FALSE);
        } else if (what == Aspect::Font) {
            ApplyTabSize();
        }
    }

    void OnDpiChanged() override {
        ControlPeer::OnDpiChanged();
        ApplyTabSize();
    }

    bool OnNotify(NMHDR* header, LRESULT& result) override {
        if (header->code != TCN_SELCHANGE)
            return false;
        FollowNativeSelection();
        result = 0;
        return true;
    }

    void ApplyTabSize() {
        const int dpi = Host().Dpi();
        SendMessageW(Window(), TCM_SETPADDING, 0,
                     MAKELPARAM(ScaleToDpi(18, dpi), ScaleToDpi(4, dpi)));
        SendMessageW(Window(), TCM_SETITEMSIZE, 0,
                     MAKELPARAM(0, ScaleToDpi(control_->tabHeight, dpi)));
    }

    // The page area: below the last row of tabs.
    TRect DisplayRect(const TRect& client) const {
        int bottom = 0;
        const int count = static_cast<int>(SendMessageW(Window(), TCM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            RECT item{};
            if (SendMessageW(Window(), TCM_GETITEMRECT, static_cast<WPARAM>(i),
                             reinterpret_cast<LPARAM>(&item)))
                bottom = std::max(bottom, static_cast<int>(item.bottom));
        }
        TRect area = client;
        area.top = std::min(area.bottom, bottom);
        return area;
    }

    void FollowNativeSelection() {
        const int selected = static_cast<int>(SendMessageW(Window(), TCM_GETCURSEL, 0, 0));
        if (selected >= 0 && selected != control_->ActivePageIndex())
            control_->SelectPageByUser(selected);
        InvalidateRect(Window(), nullptr, FALSE);
    }

    void Paint(HDC dc) override {
        RECT client{};
        GetClientRect(Window(), &client);
        const TRect area = DisplayRect({0, 0, client.right, client.bottom});
        RECT strip{0, 0, client.right, area.top};
        FillSolid(dc, strip, Theme::kWindow);
        HGDIOBJ oldFont = SelectObject(dc, Host().Font(control_->EffectiveFontHeight()));
        SetBkMode(dc, TRANSPARENT);
        const int accent = std::max(2, ScaleToDpi(3, Host().Dpi()));
        for (int i = 0; i < control_->PageCount(); ++i) {
            RECT item{};
            SendMessageW(Window(), TCM_GETITEMRECT, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&item));
            const bool active = i == control_->ActivePageIndex();
            const bool hot = i == hot_;
            RECT tab = item;
            tab.bottom = area.top;
            FillSolid(dc, tab, active ? Theme::kPage : (hot ? Theme::kButton : Theme::kWindow));
            if (active) {
                RECT bar = tab;
                bar.bottom = bar.top + accent;
                FillSolid(dc, bar, Theme::kAccent);
            }
            if (active && GetFocus() == Window() && FocusCuesShown()) {
                // The keyboard focus: a quiet accent outline inside the tab.
                RECT focus = tab;
                InflateRect(&focus, -ScaleToDpi(5, Host().Dpi()), -ScaleToDpi(7, Host().Dpi()));
                HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
                HPEN pen = CreatePen(PS_SOLID, 1, Theme::kAccent);
                HGDIOBJ oldPen = SelectObject(dc, pen);
                const int radius = ScaleToDpi(6, Host().Dpi());
                RoundRect(dc, focus.left, focus.top, focus.right, focus.bottom, radius, radius);
                SelectObject(dc, oldPen);
                SelectObject(dc, oldBrush);
                DeleteObject(pen);
            }
            SetTextColor(dc, !control_->Enabled() ? Theme::kTextDisabled
                             : active || hot      ? Theme::kText
                                                  : Theme::kTextDim);
            const std::wstring& caption = control_->Page(i).Caption();
            DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &tab,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        SelectObject(dc, oldFont);
    }

    // Focus rectangles show once the keyboard is used, as everywhere in the system.
    bool FocusCuesShown() const {
        return (SendMessageW(Window(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) == 0;
    }

    void TrackHot(LPARAM lParam) {
        TCHITTESTINFO hit{};
        hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        const int index = static_cast<int>(
            SendMessageW(Window(), TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        if (index != hot_) {
            hot_ = index;
            InvalidateRect(Window(), nullptr, FALSE);
        }
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, Window(), 0};
        TrackMouseEvent(&track);
    }

    void ClearHot() {
        hot_ = -1;
        InvalidateRect(Window(), nullptr, FALSE);
    }

  private:
    TPageControl* control_;
    int hot_ = -1;
};

LRESULT CALLBACK TabProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                         DWORD_PTR data) {
    auto* peer = reinterpret_cast<PageControlPeer*>(data);
    LRESULT result = 0;
    if (PaintByPeer(*peer, message, result))
        return result;
    switch (message) {
    case WM_MOUSEMOVE:
        peer->TrackHot(lParam);
        break;
    case WM_MOUSELEAVE:
        peer->ClearHot();
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(window, nullptr, FALSE);
        break;
    case TCM_SETCURSEL:
    case TCM_SETCURFOCUS:
        // A change asked for from outside (another program, an accessibility tool) shows the
        // page just as a click does.
        result = DefSubclassProc(window, message, wParam, lParam);
        peer->Host().Guard([&] { peer->FollowNativeSelection(); });
        return result;
    default:
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

} // namespace

void CreatePageControlPeer(NativeHost& host, TPageControl& control) {
    const DWORD style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | TCS_TABS |
                        (control.multiLine ? TCS_MULTILINE : 0);
    HWND window = CreateChild(host, control, WC_TABCONTROLW, style, WS_EX_CONTROLPARENT);
    SetControlTheme(window, L"", L"");
    for (int i = 0; i < control.PageCount(); ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        std::wstring caption = control.Page(i).Caption();
        item.pszText = caption.data();
        SendMessageW(window, TCM_INSERTITEMW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item));
    }
    auto peer = std::make_unique<PageControlPeer>(host, control, window);
    PageControlPeer* raw = peer.get();
    raw->ApplyTabSize();
    SendMessageW(window, TCM_SETCURSEL, static_cast<WPARAM>(control.ActivePageIndex()), 0);
    SetWindowSubclass(window, TabProc, 1, reinterpret_cast<DWORD_PTR>(raw));
    control.displayRectProvider = [raw](const TRect& client) { return raw->DisplayRect(client); };
    host.Register(control, *peer);
    control.AttachPeer(std::move(peer));
}
