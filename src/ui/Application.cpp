#include "ui/Application.h"

bool TApplication::TrySetStyle(const std::wstring& name) {
    if (name != kSlateGrayStyle)
        return false;
    styleName_ = name;
    return true;
}

void TApplication::Terminate() {
    if (terminated_)
        return;
    terminated_ = true;
    if (terminateHook)
        terminateHook();
}

void TApplication::ProcessMessages() {
    if (processMessagesHook)
        processMessagesHook();
}

std::wstring TApplication::CaptionFor(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::Warning:
        return L"Warning";
    case TMsgDlgType::Error:
        return L"Error";
    case TMsgDlgType::Information:
        return L"Information";
    case TMsgDlgType::Confirmation:
        return L"Confirm";
    }
    return L"Error";
}

TModalResult TApplication::MessageDlg(const std::wstring& text, TMsgDlgType type,
                                      TMsgDlgButtons buttons) {
    MessageDlgRequest request{CaptionFor(type), text, type, buttons};
    dialogs_.push_back(request);
    return messageDlgHook ? messageDlgHook(request) : TModalResult::None;
}

bool PopupMenuRequest::Choosable(int index) const {
    if (index < 0 || index >= static_cast<int>(items.size()))
        return false;
    const auto i = static_cast<std::size_t>(index);
    return items[i] != kMenuSeparator && (i >= enabled.size() || enabled[i]);
}

int TApplication::PopupMenu(const std::vector<std::wstring>& items, TPoint at) {
    return PopupMenu(PopupMenuRequest(items, at));
}

int TApplication::PopupMenu(const PopupMenuRequest& request) {
    popupMenus_.push_back(request);
    const int chosen = popupMenuHook ? popupMenuHook(request) : -1;
    return request.Choosable(chosen) ? chosen : -1;
}

std::wstring ErrorMessageText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const EUiError*>(&error))
        return own->Message();
    std::wstring message;
    for (const char* p = error.what(); *p != '\0'; ++p)
        message += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return message;
}

namespace {

constexpr const wchar_t* kUnexpectedError = L"An unexpected error occurred.";

// The text of the error being handled; may itself run out of memory.
std::wstring CurrentErrorText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return ErrorMessageText(e);
    } catch (...) {
        return kUnexpectedError;
    }
}

} // namespace

void TApplication::HandleException() noexcept {
    try {
        MessageDlg(CurrentErrorText(), TMsgDlgType::Error, TMsgDlgButtons::Ok);
        return;
    } catch (...) {
        // Out of memory, or the dialog itself failed: the fixed text below needs less.
    }
    try {
        MessageDlg(kUnexpectedError, TMsgDlgType::Error, TMsgDlgButtons::Ok);
    } catch (...) {
        // Nothing more can be shown; the program goes on rather than end here.
    }
}
