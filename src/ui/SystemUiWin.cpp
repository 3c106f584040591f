// The window calls that come from DLLs the program must not import (they are no known DLLs, see
// platform/SystemDll.h) or that only newer systems export: each is looked up at run time in the
// system folder and falls back when it is missing. The looks (themes, the dark title bar) are
// cosmetic, so without their DLL the control keeps the system's look.
#include "ui/NativeWin.h"

#include "platform/SystemDll.h"

#include <dwmapi.h>
#include <uxtheme.h>

HRESULT SetControlTheme(HWND window, const wchar_t* appName, const wchar_t* idList) {
    const SystemFunction<decltype(&::SetWindowTheme)> setWindowTheme(L"uxtheme.dll",
                                                                     "SetWindowTheme");
    return setWindowTheme ? setWindowTheme(window, appName, idList)
                          : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

HRESULT SetWindowAttribute(HWND window, DWORD attribute, const void* value, DWORD size) {
    const SystemFunction<decltype(&::DwmSetWindowAttribute)> setAttribute(L"dwmapi.dll",
                                                                          "DwmSetWindowAttribute");
    return setAttribute ? setAttribute(window, attribute, value, size)
                        : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

HRESULT GetWindowAttribute(HWND window, DWORD attribute, void* value, DWORD size) {
    const SystemFunction<decltype(&::DwmGetWindowAttribute)> getAttribute(L"dwmapi.dll",
                                                                          "DwmGetWindowAttribute");
    return getAttribute ? getAttribute(window, attribute, value, size)
                        : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

int WindowDpi(HWND window) {
    // Windows 10 1607 and later; before it the system DPI of the screen.
    const SystemFunction<decltype(&::GetDpiForWindow)> dpiForWindow(L"user32.dll",
                                                                    "GetDpiForWindow");
    if (dpiForWindow) {
        const UINT dpi = dpiForWindow(window);
        if (dpi != 0)
            return static_cast<int>(dpi);
    }
    int dpi = USER_DEFAULT_SCREEN_DPI;
    if (HDC screen = GetDC(nullptr)) {
        dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

bool AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi) {
    // Windows 10 1607 and later; before it the frame of the system DPI.
    const SystemFunction<decltype(&::AdjustWindowRectExForDpi)> adjustForDpi(
        L"user32.dll", "AdjustWindowRectExForDpi");
    if (adjustForDpi)
        return adjustForDpi(&rect, style, FALSE, exStyle, static_cast<UINT>(dpi)) != FALSE;
    return AdjustWindowRectEx(&rect, style, FALSE, exStyle) != FALSE;
}
