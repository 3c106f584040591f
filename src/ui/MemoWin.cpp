// The native memo: a multi-line system edit control on the dark field colour.
#include "ui/NativeWin.h"

#include "ui/Memo.h"

namespace {

class MemoPeer : public ControlPeer {
  public:
    MemoPeer(NativeHost& host, TMemo& memo, HWND window)
        : ControlPeer(host, memo, window), memo_(&memo) {}

    void Update(Aspect what) override {
        ControlPeer::Update(what);
        switch (what) {
        case Aspect::Text:
            if (memo_->LastChangeWasAppend()) {
                // Appending keeps the scroll position and costs nothing on a long log.
                const LRESULT end = SendMessageW(Window(), WM_GETTEXTLENGTH, 0, 0);
                SendMessageW(Window(), EM_SETSEL, static_cast<WPARAM>(end), end);
                const std::wstring line = memo_->Lines().back() + L"\r\n";
                SendMessageW(Window(), EM_REPLACESEL, FALSE,
                             reinterpret_cast<LPARAM>(line.c_str()));
            } else {
                SetWindowTextW(Window(), memo_->Text().c_str());
            }
            break;
        case Aspect::Selection:
            SendMessageW(Window(), EM_SETSEL, static_cast<WPARAM>(memo_->SelStart()),
                         memo_->SelStart());
            break;
        case Aspect::Message:
            SendMessageW(Window(), memo_->PendingMessage(), memo_->PendingWParam(),
                         memo_->PendingLParam());
            break;
        case Aspect::Font:
            ApplyMargins();
            break;
        default:
            break;
        }
    }

    void ApplyMargins() {
        const int margin = ScaleToDpi(memo_->border ? 8 : 2, Host().Dpi());
        SendMessageW(Window(), EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN,
                     MAKELPARAM(margin, margin));
    }

    HBRUSH OnCtlColor(HDC dc) override {
        const COLORREF back = memo_->border ? Theme::kField : Theme::kPage;
        SetTextColor(dc, memo_->Enabled() ? Theme::kText : Theme::kTextDisabled);
        SetBkColor(dc, back);
        return Host().Brush(back);
    }

  private:
    TMemo* memo_;
};

} // namespace

void CreateMemoPeer(NativeHost& host, TMemo& memo) {
    DWORD style = ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL;
    if (memo.readOnly)
        style |= ES_READONLY;
    if (memo.scrollBars)
        style |= WS_VSCROLL | WS_HSCROLL | ES_AUTOHSCROLL | WS_TABSTOP;
    HWND window = CreateChild(host, memo, WC_EDITW, style);
    // The log grows for the whole run: no length limit but memory.
    SendMessageW(window, EM_SETLIMITTEXT, 0, 0);
    // Dark scroll bars where the system has them (Windows 10 1809 and later).
    SetControlTheme(window, L"DarkMode_Explorer", nullptr);
    SetWindowTextW(window, memo.Text().c_str());
    auto peer = std::make_unique<MemoPeer>(host, memo, window);
    peer->ApplyMargins();
    host.Register(memo, *peer);
    memo.AttachPeer(std::move(peer));
}
