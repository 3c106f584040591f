// The test's control: a program that imports dwmapi.dll statically, the way yankstick.exe once
// did. Beside a planted dwmapi.dll, a loader that searches the program's folder first takes the
// planted one, which shows that the test can see a planted DLL being loaded.
#include <windows.h>

#include <dwmapi.h>

int wmain() {
    RECT bounds{};
    return SUCCEEDED(
               DwmGetWindowAttribute(nullptr, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, sizeof(bounds)))
               ? 1
               : 0;
}
