#include "ui/Form.h"

TComponent::TComponent(TForm& owner, std::wstring name) : owner_(&owner), name_(std::move(name)) {
    if (static_cast<TComponent*>(&owner) != this)
        owner.RegisterComponent(*this);
}

TForm::TForm(TApplication& application, std::wstring name)
    : TWinControl(*this, nullptr, std::move(name), 0), application_(&application) {}

void TForm::SetWindowState(TWindowState state) {
    if (state == windowState_)
        return;
    const bool wasShowing = Showing();
    windowState_ = state;
    Changed(Aspect::Visible);
    RestoreIfBack(wasShowing);
}

void TForm::VisibleChanged(bool wasVisible) {
    RestoreIfBack(wasVisible && windowState_ != TWindowState::Minimized);
}

void TForm::RestoreIfBack(bool wasShowing) {
    if (wasShowing || !Showing() || !OnRestore)
        return;
    Application().Dispatch([this] { OnRestore(this); });
}

void TForm::DeviceChange(WPARAM event, LPARAM data) {
    TVolumeChange change;
    if (!OnVolumeChange || !ReadVolumeChange(event, data, change))
        return;
    Application().Dispatch([this, &change] { OnVolumeChange(this, change); });
}

void TForm::NotifyIconMessage(WPARAM wParam, LPARAM lParam) {
    if (OnNotifyIcon && !destroyed_)
        Application().Dispatch([this, wParam, lParam] { OnNotifyIcon(this, wParam, lParam); });
}

void TForm::BringToFront() {
    if (destroyed_)
        return;
    SetVisible(true);
    if (windowState_ == TWindowState::Minimized)
        SetWindowState(TWindowState::Normal);
    Changed(Aspect::Activation);
}

void TForm::TaskbarCreated() {
    if (OnTaskbarCreated && !destroyed_)
        Application().Dispatch([this] { OnTaskbarCreated(this); });
}

void TForm::Relayout() {
    Relayout(ScaleToDpi(clientWidth, dpi_), ScaleToDpi(clientHeight, dpi_));
}

void TForm::Relayout(int clientPixelsWide, int clientPixelsHigh) {
    SetBoundsRect({0, 0, clientPixelsWide, clientPixelsHigh});
    Realign(dpi_);
}

void TForm::DoCreate() {
    if (OnCreate)
        OnCreate(this);
}

void TForm::Close() {
    if (destroyed_)
        return;
    TCloseAction action = TCloseAction::Free;
    if (OnClose)
        OnClose(this, action);
    if (action == TCloseAction::None)
        return;
    if (Application().HasMessageLoop())
        Application().Terminate();
    else
        DoDestroy();
}

bool TForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery && !destroyed_)
        OnCloseQuery(this, canClose);
    return canClose;
}

void TForm::EndSession() {
    if (destroyed_)
        return;
    if (OnEndSession)
        OnEndSession(this);
    else
        Close();
}

void TForm::DoDestroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    if (OnDestroy)
        OnDestroy(this);
}

TRect SnapToEdges(const TRect& window, const TRect& workArea, int buffer) {
    auto within = [buffer](int a, int b) { return (a > b ? a - b : b - a) <= buffer; };
    int dx = 0;
    int dy = 0;
    if (within(window.left, workArea.left))
        dx = workArea.left - window.left;
    else if (within(window.right, workArea.right))
        dx = workArea.right - window.right;
    if (within(window.top, workArea.top))
        dy = workArea.top - window.top;
    else if (within(window.bottom, workArea.bottom))
        dy = workArea.bottom - window.bottom;
    return {window.left + dx, window.top + dy, window.right + dx, window.bottom + dy};
}
