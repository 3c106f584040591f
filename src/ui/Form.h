// A top-level window. It owns every component declared on it (controls, timers, image lists),
// in declaration order, which is also the order the native half creates them in.
#pragma once

#include "ui/Application.h"
#include "ui/Control.h"
#include "ui/DeviceChange.h"

enum class TWindowState { Normal, Minimized, Maximized };
enum class TCloseAction { None, Hide, Free, Minimize };
using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(TObject* sender, bool& canClose)>;
using TVolumeChangeEvent = std::function<void(TObject* sender, const TVolumeChange& change)>;
using TNotifyIconEvent = std::function<void(TObject* sender, WPARAM wParam, LPARAM lParam)>;

// Moves a window whose edges come within `buffer` pixels of the work area's edges onto them;
// the size never changes.
TRect SnapToEdges(const TRect& window, const TRect& workArea, int buffer);

class TForm : public TWinControl {
  public:
    TForm(TApplication& application, std::wstring name);
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }

    TApplication& Application() const { return *application_; }
    const std::vector<TComponent*>& Components() const { return components_; }
    void RegisterComponent(TComponent& component) { components_.push_back(&component); }

    // The native window and the program icon; both null while the form is headless.
    HWND Handle() const { return handle_; }
    void SetHandle(HWND handle) { handle_ = handle; }
    HICON Icon() const { return icon_; }
    void SetIcon(HICON icon) { icon_ = icon; }

    // Design sizes at 96 DPI: the client area and the smallest outer size.
    int clientWidth = 0;
    int clientHeight = 0;
    int minWidth = 0;
    int minHeight = 0;
    // The control that has the keyboard focus when the window is shown.
    TControl* activeControl = nullptr;
    // Moving the window near a screen edge snaps it to the edge.
    bool screenSnap = false;
    int snapBuffer = 10;

    // The DPI of the monitor the window is on (96 while headless).
    int Dpi() const { return dpi_; }
    void SetDpi(int dpi) { dpi_ = dpi > 0 ? dpi : kDesignDpi; }

    // The form's visibility property and its window state, kept in line with the native window.
    TWindowState WindowState() const { return windowState_; }
    void SetWindowState(TWindowState state);
    // Visible and not minimised, by the form's own state.
    bool Showing() const { return Visible() && windowState_ != TWindowState::Minimized; }

    // Shows the window if hidden, restores it if minimised and brings it to the front. Only for
    // the answer to a user's own action (a click on the notification-area icon), which gives the
    // program the right to take the foreground.
    void BringToFront();

    // Lays everything out for a client area of the given pixel size at the current DPI; without
    // a size, the designed client area.
    void Relayout();
    void Relayout(int clientPixelsWide, int clientPixelsHigh);

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TNotifyEvent OnEndSession;
    TNotifyEvent OnDestroy;
    // The window came back from minimised or hidden (Showing turned true).
    TNotifyEvent OnRestore;
    // A drive letter's volume arrived or went.
    TVolumeChangeEvent OnVolumeChange;
    // A new taskbar was created (Explorer started again): notification-area icons are gone.
    TNotifyEvent OnTaskbarCreated;

    // The callback message given to the notification-area icon (0: none). The native half hands
    // every such message here, which raises OnNotifyIcon with its parameters untouched.
    UINT notifyIconMessage = 0;
    TNotifyIconEvent OnNotifyIcon;
    void NotifyIconMessage(WPARAM wParam, LPARAM lParam);

    // The native half hands every WM_DEVICECHANGE here; only a volume's arrival or removal
    // (ReadVolumeChange) raises OnVolumeChange.
    void DeviceChange(WPARAM event, LPARAM data);

    // The native half hands the registered "TaskbarCreated" message here.
    void TaskbarCreated();

    // Runs OnCreate; the native half calls it once the window exists.
    void DoCreate();
    // Asks the form to close: OnClose decides; a close it accepts ends the application, and the
    // form is destroyed once the message loop has ended. Headless there is no loop, so the
    // form is destroyed at once. The native half routes the window's close here.
    void Close();
    // Asked when the session is about to end: true when the form may go now.
    bool CloseQuery();
    // The session ends: OnEndSession runs when set (the process may be ended as soon as it
    // returns), otherwise the form closes.
    void EndSession();
    // Runs OnDestroy once.
    void DoDestroy();
    bool Destroyed() const { return destroyed_; }

  protected:
    void VisibleChanged(bool wasVisible) override;

  private:
    // Raises OnRestore when the form was not showing before a change and is now.
    void RestoreIfBack(bool wasShowing);

    TApplication* application_;
    std::vector<TComponent*> components_;
    HWND handle_ = nullptr;
    HICON icon_ = nullptr;
    int dpi_ = kDesignDpi;
    TWindowState windowState_ = TWindowState::Normal;
    bool destroyed_ = false;
};
