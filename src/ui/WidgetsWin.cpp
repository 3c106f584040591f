// The native progress bar, status bar and timer.
#include "ui/NativeWin.h"

#include "ui/Widgets.h"

#include <algorithm>

namespace {

// A system progress bar drawn flat: PBM_SETPOS / PBM_GETPOS stay the system's.
class ProgressBarPeer : public ControlPeer {
  public:
    ProgressBarPeer(NativeHost& host, TProgressBar& bar, HWND window)
        : ControlPeer(host, bar, window), bar_(&bar) {}

    void Update(Aspect what) override {
        ControlPeer::Update(what);
        if (what == Aspect::Style)
            SendMessageW(Window(), PBM_SETRANGE32, static_cast<WPARAM>(bar_->Min()), bar_->Max());
        if (what == Aspect::Style || what == Aspect::Position)
            SendMessageW(Window(), PBM_SETPOS, static_cast<WPARAM>(bar_->Position()), 0);
        InvalidateRect(Window(), nullptr, FALSE);
    }

    void Paint(HDC dc) override {
        RECT client{};
        GetClientRect(Window(), &client);
        FillSolid(dc, client, Theme::kPage);
        const int dpi = Host().Dpi();
        RECT trough = client;
        FillRounded(dc, trough, ScaleToDpi(8, dpi), Theme::kField, Theme::kBorder);
        const int span = std::max(1, bar_->Max() - bar_->Min());
        const int position = bar_->Position() - bar_->Min();
        RECT fill = trough;
        InflateRect(&fill, -ScaleToDpi(3, dpi), -ScaleToDpi(3, dpi));
        fill.right = fill.left + (fill.right - fill.left) * position / span;
        if (fill.right - fill.left >= ScaleToDpi(4, dpi)) {
            const COLORREF color = bar_->Enabled() ? Theme::kAccent : Theme::kBorder;
            FillRounded(dc, fill, ScaleToDpi(6, dpi), color, color);
        }
    }

  private:
    TProgressBar* bar_;
};

LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                              DWORD_PTR data) {
    LRESULT result = 0;
    if (PaintByPeer(*reinterpret_cast<ProgressBarPeer*>(data), message, result))
        return result;
    return DefSubclassProc(window, message, wParam, lParam);
}

// A system status bar in simple mode, drawn dark. Its text messages (WM_GETTEXT, SB_GETTEXTW)
// answer the simple panel's text from the widget.
class StatusBarPeer : public ControlPeer {
  public:
    StatusBarPeer(NativeHost& host, TStatusBar& bar, HWND window)
        : ControlPeer(host, bar, window), bar_(&bar) {}

    void Update(Aspect what) override {
        ControlPeer::Update(what);
        if (what == Aspect::Style)
            SendMessageW(Window(), SB_SIMPLE, bar_->SimplePanel() ? TRUE : FALSE, 0);
        if (what == Aspect::Text || what == Aspect::Style)
            SendMessageW(Window(), SB_SETTEXTW, SB_SIMPLEID,
                         reinterpret_cast<LPARAM>(bar_->SimpleText().c_str()));
        InvalidateRect(Window(), nullptr, FALSE);
    }

    // Copies the text into a caller's buffer of `capacity` characters; the text's length.
    LRESULT CopyText(wchar_t* buffer, std::size_t capacity) const {
        const std::wstring& text = bar_->SimpleText();
        if (buffer != nullptr && capacity > 0) {
            const std::size_t n = std::min(text.size(), capacity - 1);
            std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
            buffer[n] = L'\0';
            return static_cast<LRESULT>(n);
        }
        return static_cast<LRESULT>(text.size());
    }
    LRESULT TextLength() const { return static_cast<LRESULT>(bar_->SimpleText().size()); }

    void Paint(HDC dc) override {
        RECT client{};
        GetClientRect(Window(), &client);
        FillSolid(dc, client, Theme::kStatus);
        RECT line = client;
        line.bottom = line.top + 1;
        FillSolid(dc, line, Theme::kBorder);
        RECT text = client;
        text.left += ScaleToDpi(8, Host().Dpi());
        HGDIOBJ old = SelectObject(dc, Host().Font(bar_->EffectiveFontHeight()));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, Theme::kTextDim);
        const std::wstring& caption = bar_->SimpleText();
        DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        SelectObject(dc, old);
    }

  private:
    TStatusBar* bar_;
};

LRESULT CALLBACK StatusProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                            DWORD_PTR data) {
    auto* peer = reinterpret_cast<StatusBarPeer*>(data);
    LRESULT result = 0;
    if (PaintByPeer(*peer, message, result))
        return result;
    switch (message) {
    case WM_GETTEXT:
        return peer->CopyText(reinterpret_cast<wchar_t*>(lParam), static_cast<std::size_t>(wParam));
    case WM_GETTEXTLENGTH:
        return peer->TextLength();
    case SB_GETTEXTW: {
        // Length in the low word, drawing type (0) in the high word.
        const LRESULT n = peer->CopyText(reinterpret_cast<wchar_t*>(lParam), 0x10000);
        return MAKELRESULT(static_cast<WORD>(n), 0);
    }
    case SB_GETTEXTLENGTHW:
        return MAKELRESULT(static_cast<WORD>(peer->TextLength()), 0);
    default:
        return DefSubclassProc(window, message, wParam, lParam);
    }
}

// A timer on the form's window: switching it on (re)starts the interval.
class TimerPeer : public WinPeer {
  public:
    TimerPeer(NativeHost& host, TTimer& timer) : WinPeer(host, nullptr), timer_(&timer) {}

    void Update(Aspect what) override {
        if (what != Aspect::Enabled)
            return;
        const auto id = static_cast<UINT_PTR>(timer_->TimerId());
        if (timer_->Enabled())
            SetTimer(Host().FormWindow(), id, timer_->Interval(), nullptr);
        else
            KillTimer(Host().FormWindow(), id);
    }

  private:
    TTimer* timer_;
};

} // namespace

void CreateProgressBarPeer(NativeHost& host, TProgressBar& bar) {
    HWND window = CreateChild(host, bar, PROGRESS_CLASSW, 0);
    SetControlTheme(window, L"", L""); // no animated fill: the bar shows the position at once
    auto peer = std::make_unique<ProgressBarPeer>(host, bar, window);
    peer->Update(Aspect::Style);
    SetWindowSubclass(window, ProgressProc, 1, reinterpret_cast<DWORD_PTR>(peer.get()));
    host.Register(bar, *peer);
    bar.AttachPeer(std::move(peer));
}

void CreateStatusBarPeer(NativeHost& host, TStatusBar& bar) {
    HWND window =
        CreateChild(host, bar, STATUSCLASSNAMEW, CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER);
    auto peer = std::make_unique<StatusBarPeer>(host, bar, window);
    peer->Update(Aspect::Style);
    SetWindowSubclass(window, StatusProc, 1, reinterpret_cast<DWORD_PTR>(peer.get()));
    host.Register(bar, *peer);
    bar.AttachPeer(std::move(peer));
}

void CreateTimerPeer(NativeHost& host, TTimer& timer) {
    auto peer = std::make_unique<TimerPeer>(host, timer);
    peer->Update(Aspect::Enabled);
    host.Register(timer, *peer);
    timer.AttachPeer(std::move(peer));
}
