// The native half of the widget layer (Windows only): one host per top-level window that owns
// the fonts, brushes and pictures of the current DPI, finds the peer behind each native control
// and routes the controls' notifications to it. Each widget kind's peer lives in its own
// *Win.cpp file; only the files ending in Win.cpp include this header.
#pragma once

#include "ui/Form.h"

#include <commctrl.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

// The dark slate-grey theme: one palette for every control, tuned for readable contrast in
// every state, disabled included.
namespace Theme {
constexpr COLORREF kWindow = RGB(0x2A, 0x30, 0x37);       // form, tab strip
constexpr COLORREF kPage = RGB(0x32, 0x39, 0x42);         // page body, panels
constexpr COLORREF kField = RGB(0x23, 0x28, 0x2E);        // list and memo backgrounds
constexpr COLORREF kBorder = RGB(0x4A, 0x55, 0x62);       // frames around fields and buttons
constexpr COLORREF kText = RGB(0xE8, 0xEC, 0xF0);         // normal text
constexpr COLORREF kTextDim = RGB(0xB4, 0xBE, 0xC9);      // secondary text (inactive tabs, status)
constexpr COLORREF kTextDisabled = RGB(0x96, 0xA1, 0xAD); // still readable on kPage
constexpr COLORREF kButton = RGB(0x3D, 0x47, 0x53);
constexpr COLORREF kButtonHot = RGB(0x4A, 0x56, 0x64);
constexpr COLORREF kButtonPressed = RGB(0x2F, 0x37, 0x40);
constexpr COLORREF kButtonDisabled = RGB(0x36, 0x3E, 0x48);
constexpr COLORREF kAccent = RGB(0x4C, 0xA3, 0xE6);       // selection, progress, focus
constexpr COLORREF kSelection = RGB(0x2F, 0x5F, 0x8A);    // selected list item
constexpr COLORREF kSelectionDim = RGB(0x3A, 0x48, 0x57); // selected item while disabled
constexpr COLORREF kStatus = RGB(0x1F, 0x24, 0x29);
} // namespace Theme

class NativeHost;

// The native half of one widget: its window and how to answer the notifications it sends.
class WinPeer : public NativePeer {
  public:
    WinPeer(NativeHost& host, HWND window) : host_(&host), window_(window) {}
    HWND Window() const { return window_; }
    NativeHost& Host() const { return *host_; }

    // Notifications that reach the window procedure of the control's parent.
    virtual bool OnCommand(WORD) { return false; }
    virtual bool OnNotify(NMHDR*, LRESULT&) { return false; }
    virtual bool OnDrawItem(const DRAWITEMSTRUCT&) { return false; }
    virtual HBRUSH OnCtlColor(HDC) { return nullptr; }
    // A context menu is asked for on the control: lParam holds the mouse's screen position, or
    // -1 when it came from the keyboard (the menu key or Shift+F10). True when handled.
    virtual bool OnContextMenu(LPARAM) { return false; }
    // Draws a control we paint ourselves (the whole client area).
    virtual void Paint(HDC) {}
    // The DPI changed: fonts and pictures were dropped and must be picked up again.
    virtual void OnDpiChanged() {}

  private:
    NativeHost* host_;
    HWND window_;
};

// The common part of a control's peer: caption, enabled, visible, place and font.
class ControlPeer : public WinPeer {
  public:
    ControlPeer(NativeHost& host, TControl& control, HWND window)
        : WinPeer(host, window), control_(&control) {}
    void Update(Aspect what) override;
    void OnDpiChanged() override { Update(Aspect::Font); }
    TControl& Control() const { return *control_; }

  private:
    TControl* control_;
};

// A premultiplied 32-bit top-down bitmap with its size.
struct PremultipliedBitmap {
    HBITMAP bitmap = nullptr;
    int width = 0;
    int height = 0;
};

class NativeHost {
  public:
    NativeHost(TForm& form, HINSTANCE instance);
    ~NativeHost();
    NativeHost(const NativeHost&) = delete;
    NativeHost& operator=(const NativeHost&) = delete;

    TForm& Form() const { return *form_; }
    HINSTANCE Instance() const { return instance_; }
    HWND FormWindow() const { return form_->Handle(); }
    int Dpi() const { return form_->Dpi(); }

    // The Segoe UI font of a design character height at the current DPI (the system's message
    // font face where Segoe UI is missing).
    HFONT Font(int designHeight);
    HBRUSH Brush(COLORREF color);
    // A picture resource (PNG) decoded to premultiplied alpha and resampled to the given size.
    PremultipliedBitmap Picture(int resourceId, int width, int height);
    // The native image list of a widget image list at the current DPI.
    HIMAGELIST ImageList(const TImageList& images);

    // Finding the peer behind a native control and the window of a widget.
    void Register(const TComponent& component, WinPeer& peer);
    WinPeer* PeerOf(HWND window) const;
    WinPeer* PeerOf(const TComponent& component) const;
    HWND WindowOf(const TComponent* component) const;

    // The registered message Explorer broadcasts when it starts (again): the notification-area
    // icons must then be added anew.
    UINT TaskbarCreatedMessage() const { return taskbarCreated_; }

    // Routes the notifications a control sends to its parent; true when handled.
    bool Route(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // Switches a control on or off. The system takes the keyboard focus from a control it
    // switches off and leaves it nowhere; every refresh switches the controls off and on, so the
    // focus goes back to the control that had it once that control is on again.
    void EnableControl(HWND window, bool enabled);

    // A new DPI: fonts and pictures are made afresh and every peer picks them up.
    void DpiChanged(int dpi);

    // Runs a handler so that no error crosses a window procedure: it goes to the standard
    // handler instead.
    template <class F> void Guard(F&& handler) { form_->Application().Dispatch(handler); }

  private:
    void DropResources();
    void DropPictures();

    TForm* form_;
    HINSTANCE instance_;
    UINT taskbarCreated_;
    HWND focusToRestore_ = nullptr;
    std::wstring fontFace_;
    std::map<int, HFONT> fonts_;
    std::map<COLORREF, HBRUSH> brushes_;
    std::map<const TImageList*, HIMAGELIST> imageLists_;
    std::map<std::tuple<int, int, int>, PremultipliedBitmap> pictures_;
    std::map<HWND, WinPeer*> byWindow_;
    std::map<const TComponent*, WinPeer*> byComponent_;
};

// Creates a child control of the widget's parent, with the widget's control id.
HWND CreateChild(NativeHost& host, const TControl& control, const wchar_t* className, DWORD style,
                 DWORD exStyle = 0);

// Builds the native window of a form and a peer for every widget it owns. The window starts
// hidden; the caller shows it after FormCreate.
bool CreateNativeForm(TForm& form, HINSTANCE instance, int iconId,
                      std::unique_ptr<NativeHost>& host);
// Shows the window and gives the keyboard focus to its active control.
void ShowNativeForm(NativeHost& host, int showCommand);
// Plugs the real message loop into the application's hooks.
void InstallNativeMessageLoop(TApplication& application, TForm& mainForm);
// Runs the message loop until the main window is gone.
int RunMessageLoop(TForm& mainForm);

// Owns a native popup menu and destroys it on every way out.
class NativePopupMenu {
  public:
    // A popup menu with the request's items; the item at index i has the command id i + 1.
    explicit NativePopupMenu(const PopupMenuRequest& request);
    ~NativePopupMenu();
    NativePopupMenu(const NativePopupMenu&) = delete;
    NativePopupMenu& operator=(const NativePopupMenu&) = delete;
    HMENU Handle() const { return menu_; }
    // Shows it at the request's point, owned by `owner`, until an item is chosen or the menu is
    // dismissed: the chosen item's index, or -1.
    int Track(HWND owner, TPoint at) const;

  private:
    HMENU menu_;
    bool foreground_;
};

// Peer factories, one per widget kind, each in its own file.
void CreatePageControlPeer(NativeHost& host, TPageControl& control);
void CreatePanelPeer(NativeHost& host, TWinControl& panel);
void CreateImagePeer(NativeHost& host, TImage& image);
void CreateListViewPeer(NativeHost& host, TListView& list);
void CreateSpeedButtonPeer(NativeHost& host, TSpeedButton& button);
void CreateCheckBoxPeer(NativeHost& host, TCheckBox& box);
void CreateMemoPeer(NativeHost& host, TMemo& memo);
void CreateProgressBarPeer(NativeHost& host, TProgressBar& bar);
void CreateStatusBarPeer(NativeHost& host, TStatusBar& bar);
void CreateTimerPeer(NativeHost& host, TTimer& timer);

// Window calls resolved at run time from the system folder (SystemUiWin.cpp): control themes
// (uxtheme.dll), window attributes (dwmapi.dll), and the DPI calls of Windows 10 1607 with their
// fallbacks for older systems. A missing function gives a failed HRESULT or the fallback.
HRESULT SetControlTheme(HWND window, const wchar_t* appName, const wchar_t* idList);
HRESULT SetWindowAttribute(HWND window, DWORD attribute, const void* value, DWORD size);
HRESULT GetWindowAttribute(HWND window, DWORD attribute, void* value, DWORD size);
int WindowDpi(HWND window);
bool AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi);

// Drawing helpers shared by the owner-drawn controls.
void FillSolid(HDC dc, const RECT& rect, COLORREF color);
void FrameSolid(HDC dc, const RECT& rect, COLORREF color);
void FillRounded(HDC dc, const RECT& rect, int radius, COLORREF fill, COLORREF border);
// Draws one picture of an image list with its alpha; a disabled one faded.
void DrawListImage(HDC dc, HIMAGELIST list, int index, int x, int y, bool enabled);
// Answers WM_ERASEBKGND and WM_PAINT of a control the peer paints itself; true when handled.
bool PaintByPeer(WinPeer& peer, UINT message, LRESULT& result);
