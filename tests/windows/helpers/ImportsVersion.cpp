// The test's control: a program that imports version.dll statically, the way yankstick.exe once
// did. Beside a planted version.dll, a loader that searches the program's folder first must take
// the planted one, which shows that the test can see a planted DLL being loaded.
#include <windows.h>

int wmain() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    DWORD ignored = 0;
    return GetFileVersionInfoSizeW(self, &ignored) == 0 ? 0 : 1;
}
