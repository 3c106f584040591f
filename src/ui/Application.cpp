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

int TApplication::PopupMenu(const std::vector<std::wstring>& items, TPoint at) {
    PopupMenuRequest request{items, at};
    popupMenus_.push_back(request);
    const int chosen = popupMenuHook ? popupMenuHook(request) : -1;
    return chosen >= 0 && chosen < static_cast<int>(items.size()) ? chosen : -1;
}

void TApplication::HandleException() {
    std::wstring message;
    try {
        throw;
    } catch (const EUiError& e) {
        message = e.Message();
    } catch (const std::exception& e) {
        // Standard library errors carry narrow text; ours is ASCII.
        for (const char* p = e.what(); *p != '\0'; ++p)
            message += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    } catch (...) {
        message = L"An unexpected error occurred.";
    }
    MessageDlg(message, TMsgDlgType::Error, TMsgDlgButtons::Ok);
}
