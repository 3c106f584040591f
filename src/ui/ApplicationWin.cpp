// The real message loop behind the application's hooks: message processing in the middle of
// an operation, the modal message box, and the main loop.
#include "ui/NativeWin.h"

namespace {

void DispatchOne(TForm& mainForm, MSG& message) {
    HWND main = mainForm.Handle();
    // Tab and arrow keys move between the window's controls as in a dialog.
    if (main != nullptr && IsWindow(main) && IsDialogMessageW(main, &message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

UINT MessageBoxFlags(const MessageDlgRequest& request) {
    UINT flags = request.buttons == TMsgDlgButtons::YesNo ? MB_YESNO : MB_OK;
    switch (request.type) {
    case TMsgDlgType::Warning:
        return flags | MB_ICONWARNING;
    case TMsgDlgType::Error:
        return flags | MB_ICONERROR;
    case TMsgDlgType::Information:
        return flags | MB_ICONINFORMATION;
    case TMsgDlgType::Confirmation:
        return flags | MB_ICONQUESTION;
    }
    return flags;
}

} // namespace

void InstallNativeMessageLoop(TApplication& application, TForm& mainForm) {
    TForm* form = &mainForm;
    application.processMessagesHook = [form] {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Not ours to swallow: the main loop must still see it.
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            DispatchOne(*form, message);
        }
    };
    application.messageDlgHook = [form](const MessageDlgRequest& request) {
        HWND owner =
            form->Handle() != nullptr && IsWindow(form->Handle()) ? form->Handle() : nullptr;
        // The system's message box: centred on the screen, its own modal loop, readable by
        // accessibility tools and by the end-to-end tests.
        switch (MessageBoxW(owner, request.text.c_str(), request.caption.c_str(),
                            MessageBoxFlags(request) | MB_SETFOREGROUND)) {
        case IDYES:
            return TModalResult::Yes;
        case IDNO:
            return TModalResult::No;
        case IDOK:
            return TModalResult::Ok;
        default:
            return TModalResult::None;
        }
    };
}

int RunMessageLoop(TForm& mainForm) {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchOne(mainForm, message);
    return static_cast<int>(message.wParam);
}
