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
    windowState_ = state;
    Changed(Aspect::Visible);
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
    DoDestroy();
}

void TForm::DoDestroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    if (OnDestroy)
        OnDestroy(this);
    if (onDestroyed)
        onDestroyed();
}
