// The native main window: its class and procedure, the building of every widget's peer, the
// DPI, the minimum size, snapping to the screen edges and the dark title bar.
#include "ui/NativeWin.h"

#include "ui/Buttons.h"
#include "ui/ListView.h"
#include "ui/Memo.h"
#include "ui/PageControl.h"
#include "ui/Widgets.h"

#include "platform/SystemDll.h"

#include <dwmapi.h> // the attribute numbers only: the calls are made at run time

namespace {

constexpr const wchar_t* kFormClass = L"YankstickForm";

// Windows 10 2004 and later take 20; 1809 to 1909 took 19. Newer systems also take a caption
// colour (35) and a caption text colour (36).
constexpr DWORD kDarkModeAttribute = 20;
constexpr DWORD kDarkModeAttributeOld = 19;
constexpr DWORD kCaptionColorAttribute = 35;
constexpr DWORD kTextColorAttribute = 36;

void UseDarkTitleBar(HWND window) {
    // Held for the four calls, so dwmapi is loaded once, not once a call.
    const SystemDll dwmapi(L"dwmapi.dll");
    const BOOL dark = TRUE;
    if (FAILED(SetWindowAttribute(window, kDarkModeAttribute, &dark, sizeof(dark))))
        SetWindowAttribute(window, kDarkModeAttributeOld, &dark, sizeof(dark));
    const COLORREF caption = Theme::kWindow;
    const COLORREF text = Theme::kText;
    SetWindowAttribute(window, kCaptionColorAttribute, &caption, sizeof(caption));
    SetWindowAttribute(window, kTextColorAttribute, &text, sizeof(text));
}

void ComeToFront(HWND window) {
    // Restore keeps a window that was maximised before it was minimised maximised.
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
}

// The form's own peer: the caption follows the widget; the rest is the window's procedure.
class FormPeer : public WinPeer {
  public:
    FormPeer(NativeHost& host, TForm& form) : WinPeer(host, form.Handle()), form_(&form) {}
    void Update(Aspect what) override {
        if (what == Aspect::Caption)
            SetWindowTextW(Window(), form_->Caption().c_str());
        if (what == Aspect::Activation)
            ComeToFront(Window());
    }

  private:
    TForm* form_;
};

class PeerBuilder : public WidgetVisitor {
  public:
    explicit PeerBuilder(NativeHost& host) : host_(&host) {}
    void Visit(TForm&) override {}
    void Visit(TPageControl& c) override { CreatePageControlPeer(*host_, c); }
    void Visit(TTabSheet& c) override { CreatePanelPeer(*host_, c); }
    void Visit(TFlowPanel& c) override { CreatePanelPeer(*host_, c); }
    void Visit(TGridPanel& c) override { CreatePanelPeer(*host_, c); }
    void Visit(TListView& c) override { CreateListViewPeer(*host_, c); }
    void Visit(TSpeedButton& c) override { CreateSpeedButtonPeer(*host_, c); }
    void Visit(TCheckBox& c) override { CreateCheckBoxPeer(*host_, c); }
    void Visit(TMemo& c) override { CreateMemoPeer(*host_, c); }
    void Visit(TImage& c) override { CreateImagePeer(*host_, c); }
    void Visit(TProgressBar& c) override { CreateProgressBarPeer(*host_, c); }
    void Visit(TStatusBar& c) override { CreateStatusBarPeer(*host_, c); }
    void Visit(TTimer& c) override { CreateTimerPeer(*host_, c); }
    void Visit(TImageList&) override {} // made when a control first asks for it

  private:
    NativeHost* host_;
};

void Relayout(TForm& form, HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    form.Relayout(client.right - client.left, client.bottom - client.top);
}

// The invisible resize borders Windows 10 keeps around a window, so that snapping puts the
// visible frame, not the invisible one, on the edge.
RECT InvisibleBorders(HWND window) {
    RECT outer{};
    RECT visible{};
    RECT borders{};
    if (GetWindowRect(window, &outer) &&
        SUCCEEDED(
            GetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &visible, sizeof(visible)))) {
        borders = {visible.left - outer.left, visible.top - outer.top, outer.right - visible.right,
                   outer.bottom - visible.bottom};
    }
    return borders;
}

void SnapWhileMoving(TForm& form, HWND window, RECT& moving) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromRect(&moving, MONITOR_DEFAULTTONEAREST), &monitor))
        return;
    const RECT b = InvisibleBorders(window);
    const TRect visible{moving.left + b.left, moving.top + b.top, moving.right - b.right,
                        moving.bottom - b.bottom};
    const RECT& w = monitor.rcWork;
    const TRect snapped = SnapToEdges(visible, {w.left, w.top, w.right, w.bottom},
                                      ScaleToDpi(form.snapBuffer, form.Dpi()));
    const int dx = snapped.left - visible.left;
    const int dy = snapped.top - visible.top;
    OffsetRect(&moving, dx, dy);
}

void DeliverTimer(TForm& form, UINT_PTR id) {
    for (TComponent* component : form.Components()) {
        auto* timer = dynamic_cast<TTimer*>(component);
        if (timer != nullptr && static_cast<UINT_PTR>(timer->TimerId()) == id)
            timer->Tick();
    }
}

LRESULT HandleFormMessage(NativeHost& host, HWND window, UINT message, WPARAM wParam,
                          LPARAM lParam) {
    TForm& form = host.Form();
    LRESULT routed = 0;
    if (host.Route(window, message, wParam, lParam, routed))
        return routed;
    if (message != 0 && message == host.TaskbarCreatedMessage()) {
        form.TaskbarCreated();
        return 0;
    }
    if (message != 0 && message == form.notifyIconMessage) {
        form.NotifyIconMessage(wParam, lParam);
        return 0;
    }
    switch (message) {
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(window, &client);
        FillSolid(reinterpret_cast<HDC>(wParam), client, Theme::kWindow);
        return 1;
    }
    case WM_SIZE:
        form.SetWindowState(wParam == SIZE_MINIMIZED   ? TWindowState::Minimized
                            : wParam == SIZE_MAXIMIZED ? TWindowState::Maximized
                                                       : TWindowState::Normal);
        if (wParam != SIZE_MINIMIZED)
            form.Relayout(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_SHOWWINDOW:
        form.SetVisible(wParam != FALSE);
        break;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = ScaleToDpi(form.minWidth, form.Dpi());
        info->ptMinTrackSize.y = ScaleToDpi(form.minHeight, form.Dpi());
        return 0;
    }
    case WM_MOVING:
        if (form.screenSnap)
            SnapWhileMoving(form, window, *reinterpret_cast<RECT*>(lParam));
        return TRUE;
    case WM_DPICHANGED: {
        host.DpiChanged(HIWORD(wParam));
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        Relayout(form, window);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    }
    case WM_TIMER:
        DeliverTimer(form, wParam);
        return 0;
    case WM_DEVICECHANGE:
        // The answer stays the system's default; the form only listens.
        form.DeviceChange(wParam, lParam);
        break;
    case WM_CLOSE:
        host.Guard([&form] { form.Close(); });
        return 0;
    case WM_QUERYENDSESSION: {
        bool canEnd = true;
        host.Guard([&form, &canEnd] { canEnd = form.CloseQuery(); });
        return canEnd ? TRUE : FALSE;
    }
    case WM_ENDSESSION:
        if (wParam != FALSE)
            host.Guard([&form] { form.EndSession(); });
        return 0;
    case WM_DESTROY:
        // Destroyed from outside without a close: the form's end still runs.
        if (!form.Destroyed())
            host.Guard([&form] { form.DoDestroy(); });
        form.Application().Terminate();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* host = reinterpret_cast<NativeHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (host == nullptr || host->Form().Handle() == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = 0;
    bool handled = false;
    host->Guard([&] {
        result = HandleFormMessage(*host, window, message, wParam, lParam);
        handled = true;
    });
    return handled ? result : 0;
}

} // namespace

void ShowNativeForm(NativeHost& host, int showCommand) {
    TForm& form = host.Form();
    ShowWindow(form.Handle(), showCommand);
    UpdateWindow(form.Handle());
    if (HWND active = host.WindowOf(form.activeControl))
        SetFocus(active);
}

bool CreateNativeForm(TForm& form, HINSTANCE instance, int iconId,
                      std::unique_ptr<NativeHost>& hostOut) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                     ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = FormProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(iconId), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                   GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    windowClass.hIconSm = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(iconId), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kFormClass;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    form.SetIcon(windowClass.hIconSm);

    auto host = std::make_unique<NativeHost>(form, instance);
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
    HWND window = CreateWindowExW(exStyle, kFormClass, form.Caption().c_str(), style, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 600, 400, nullptr, nullptr, instance, host.get());
    if (window == nullptr)
        return false;
    form.SetHandle(window);
    form.SetDpi(WindowDpi(window));
    // Run as administrator, the window would not hear a non-elevated Explorer announce itself.
    ChangeWindowMessageFilterEx(window, host->TaskbarCreatedMessage(), MSGFLT_ALLOW, nullptr);

    // The designed client area at this monitor's DPI.
    RECT outer{0, 0, ScaleToDpi(form.clientWidth, form.Dpi()),
               ScaleToDpi(form.clientHeight, form.Dpi())};
    AdjustWindowRectForDpi(outer, style, exStyle, form.Dpi());
    SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    UseDarkTitleBar(window);
    Relayout(form, window);

    auto formPeer = std::make_unique<FormPeer>(*host, form);
    host->Register(form, *formPeer);
    form.AttachPeer(std::move(formPeer));
    PeerBuilder builder(*host);
    for (TComponent* component : form.Components())
        component->Accept(builder);
    Relayout(form, window);
    hostOut = std::move(host);
    return true;
}
