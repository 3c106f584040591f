#include "core/StartFolder.h"

#include <string>

bool EnterSystemFolder(OsApi& os) {
    // Asked without a buffer, the system gives the size it needs, terminator included.
    const UINT size = os.GetSystemDirectoryW(nullptr, 0);
    if (size == 0)
        return false;
    std::wstring folder(size, L'\0');
    const UINT length = os.GetSystemDirectoryW(folder.data(), size);
    if (length == 0 || length >= size)
        return false;
    folder.resize(length);
    return os.SetCurrentDirectoryW(folder.c_str()) != FALSE;
}
