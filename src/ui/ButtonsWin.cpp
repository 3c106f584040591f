// Native speed buttons and check boxes: system buttons ("Button" class) drawn by us. A check
// box answers BM_GETCHECK and BM_SETCHECK from the widget's state (a disabled box ignores
// BM_SETCHECK), and a click (mouse, space key or BM_CLICK) toggles the widget, which raises its
// click event.
#include "ui/NativeWin.h"

#include "ui/Buttons.h"
#include "ui/ImageList.h"

#include <algorithm>

namespace {

// Hover tracking shared by both kinds.
class ButtonPeerBase : public ControlPeer {
  public:
    using ControlPeer::ControlPeer;

    void Update(Aspect what) override {
        ControlPeer::Update(what);
        InvalidateRect(Window(), nullptr, FALSE);
    }

    void SetHot(bool hot) {
        if (hot == hot_)
            return;
        hot_ = hot;
        if (hot) {
            TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, Window(), 0};
            TrackMouseEvent(&track);
        }
        InvalidateRect(Window(), nullptr, FALSE);
    }
    bool Hot() const { return hot_; }

    // What the subclass answers itself; false hands the message on.
    virtual bool OwnMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

  private:
    bool hot_ = false;
};

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                            DWORD_PTR data) {
    auto* peer = reinterpret_cast<ButtonPeerBase*>(data);
    LRESULT result = 0;
    bool own = false;
    peer->Host().Guard([&] { own = peer->OwnMessage(message, wParam, lParam, result); });
    if (own)
        return result;
    if (message == WM_MOUSEMOVE)
        peer->SetHot(true);
    else if (message == WM_MOUSELEAVE)
        peer->SetHot(false);
    return DefSubclassProc(window, message, wParam, lParam);
}

void DrawCaption(HDC dc, HFONT font, const std::wstring& text, RECT& area, COLORREF color,
                 UINT format) {
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
              format | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, old);
}

int TextWidth(HDC dc, HFONT font, const std::wstring& text) {
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    return size.cx;
}

class SpeedButtonPeer : public ButtonPeerBase {
  public:
    SpeedButtonPeer(NativeHost& host, TSpeedButton& button, HWND window)
        : ButtonPeerBase(host, button, window), button_(&button) {}

    bool OnCommand(WORD code) override {
        // A double click is one press: a second command must not start behind the first.
        if (code != BN_CLICKED)
            return false;
        button_->Click();
        return true;
    }

    bool OnDrawItem(const DRAWITEMSTRUCT& item) override {
        HDC dc = item.hDC;
        const int dpi = Host().Dpi();
        const bool enabled = (item.itemState & ODS_DISABLED) == 0;
        const bool pressed = (item.itemState & ODS_SELECTED) != 0;
        const bool focused =
            (item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0;
        RECT r = item.rcItem;
        FillSolid(dc, r, Theme::kPage);
        const COLORREF fill = !enabled  ? Theme::kButtonDisabled
                              : pressed ? Theme::kButtonPressed
                              : Hot()   ? Theme::kButtonHot
                                        : Theme::kButton;
        const COLORREF border = focused && enabled ? Theme::kAccent : Theme::kBorder;
        FillRounded(dc, r, ScaleToDpi(8, dpi), fill, border);

        // The picture and the caption, centred together.
        const std::wstring& caption = button_->Caption();
        const int gap = ScaleToDpi(6, dpi);
        const int imageSize = button_->images != nullptr ? button_->images->PixelSize(dpi) : 0;
        const int inner = (r.right - r.left) - 2 * ScaleToDpi(6, dpi);
        HFONT font = Host().Font(RowFontHeight(dc));
        const int textWidth = TextWidth(dc, font, caption);
        const int group = std::min(inner, imageSize + (imageSize > 0 ? gap : 0) + textWidth);
        int x = r.left + (r.right - r.left - group) / 2 + (pressed ? 1 : 0);
        const int yShift = pressed ? 1 : 0;
        if (imageSize > 0 && button_->imageIndex >= 0) {
            DrawListImage(dc, Host().ImageList(*button_->images), button_->imageIndex, x,
                          (r.top + r.bottom - imageSize) / 2 + yShift, enabled);
            x += imageSize + gap;
        }
        RECT text{x, r.top + yShift, r.right - ScaleToDpi(4, dpi), r.bottom + yShift};
        DrawCaption(dc, font, caption, text, enabled ? Theme::kText : Theme::kTextDisabled,
                    DT_LEFT | DT_END_ELLIPSIS);
        return true;
    }

  private:
    // The caption's font height in design pixels: its own, or, where the font is wider than
    // Segoe UI and a caption of the row would not fit, the largest height at which every
    // caption of the row fits, so the row stays even.
    int RowFontHeight(HDC dc) {
        const int dpi = Host().Dpi();
        int height = button_->EffectiveFontHeight();
        const TWinControl* row = button_->Parent();
        if (row == nullptr)
            return height;
        for (const TControl* control : row->Controls()) {
            const auto* sibling = dynamic_cast<const TSpeedButton*>(control);
            if (sibling == nullptr)
                continue;
            const int image = sibling->images != nullptr ? sibling->images->PixelSize(dpi) : 0;
            const int room = ScaleToDpi(sibling->designWidth, dpi) - 2 * ScaleToDpi(6, dpi) -
                             image - (image > 0 ? ScaleToDpi(6, dpi) : 0);
            while (height > 10 && TextWidth(dc, Host().Font(height), sibling->Caption()) > room)
                --height;
        }
        return height;
    }

    TSpeedButton* button_;
};

class CheckBoxPeer : public ButtonPeerBase {
  public:
    CheckBoxPeer(NativeHost& host, TCheckBox& box, HWND window)
        : ButtonPeerBase(host, box, window), box_(&box) {}

    bool OnCommand(WORD code) override {
        // A quick second click arrives as a double click; it toggles the box again.
        if (code != BN_CLICKED && code != BN_DOUBLECLICKED)
            return false;
        box_->Click();
        return true;
    }

    bool OwnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) override {
        if (message == BM_GETCHECK) {
            result = box_->Checked() ? BST_CHECKED : BST_UNCHECKED;
            return true;
        }
        if (message == BM_SETCHECK) {
            // The program itself never sends it: the change comes from outside.
            box_->SetCheckedFromOutside(wParam == BST_CHECKED);
            result = 0;
            return true;
        }
        return false;
    }

    bool OnDrawItem(const DRAWITEMSTRUCT& item) override {
        HDC dc = item.hDC;
        const int dpi = Host().Dpi();
        const bool enabled = (item.itemState & ODS_DISABLED) == 0;
        const bool focused = (item.itemState & ODS_FOCUS) != 0;
        const bool checked = box_->Checked();
        RECT r = item.rcItem;
        FillSolid(dc, r, Theme::kPage);
        const int side = ScaleToDpi(18, dpi);
        RECT box{r.left + ScaleToDpi(1, dpi), (r.top + r.bottom - side) / 2, 0, 0};
        box.right = box.left + side;
        box.bottom = box.top + side;
        const COLORREF fill = checked ? (enabled ? Theme::kAccent : Theme::kBorder)
                                      : (enabled ? Theme::kField : Theme::kButtonDisabled);
        const COLORREF border = !enabled             ? Theme::kBorder
                                : (Hot() || focused) ? Theme::kAccent
                                : checked            ? Theme::kAccent
                                                     : Theme::kTextDisabled;
        FillRounded(dc, box, ScaleToDpi(5, dpi), fill, border);
        if (checked) {
            // A check mark in two strokes.
            HPEN pen = CreatePen(PS_SOLID, std::max(2, ScaleToDpi(2, dpi)),
                                 enabled ? RGB(0xFF, 0xFF, 0xFF) : Theme::kTextDisabled);
            HGDIOBJ old = SelectObject(dc, pen);
            const POINT mark[3] = {{box.left + side * 4 / 18, box.top + side * 9 / 18},
                                   {box.left + side * 8 / 18, box.top + side * 13 / 18},
                                   {box.left + side * 14 / 18, box.top + side * 5 / 18}};
            Polyline(dc, mark, 3);
            SelectObject(dc, old);
            DeleteObject(pen);
        }
        RECT text{box.right + ScaleToDpi(10, dpi), r.top, r.right, r.bottom};
        HFONT font = Host().Font(box_->EffectiveFontHeight());
        DrawCaption(dc, font, box_->Caption(), text, enabled ? Theme::kText : Theme::kTextDisabled,
                    DT_LEFT | DT_END_ELLIPSIS);
        if (focused && (item.itemState & ODS_NOFOCUSRECT) == 0) {
            RECT focus{text.left - ScaleToDpi(3, dpi), r.top + ScaleToDpi(1, dpi),
                       std::min(r.right, text.left + TextWidth(dc, font, box_->Caption()) +
                                             ScaleToDpi(3, dpi)),
                       r.bottom - ScaleToDpi(1, dpi)};
            SetTextColor(dc, Theme::kText);
            DrawFocusRect(dc, &focus);
        }
        return true;
    }

  private:
    TCheckBox* box_;
};

template <class Peer, class Widget> void CreateButton(NativeHost& host, Widget& widget) {
    HWND window = CreateChild(host, widget, L"BUTTON", WS_TABSTOP | BS_OWNERDRAW);
    auto peer = std::make_unique<Peer>(host, widget, window);
    SetWindowSubclass(window, ButtonProc, 1,
                      reinterpret_cast<DWORD_PTR>(static_cast<ButtonPeerBase*>(peer.get())));
    host.Register(widget, *peer);
    widget.AttachPeer(std::move(peer));
}

} // namespace

void CreateSpeedButtonPeer(NativeHost& host, TSpeedButton& button) {
    CreateButton<SpeedButtonPeer>(host, button);
}

void CreateCheckBoxPeer(NativeHost& host, TCheckBox& box) {
    CreateButton<CheckBoxPeer>(host, box);
}
