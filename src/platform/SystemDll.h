// DLLs that are not known DLLs, loaded at run time from the system folder only. Imported
// statically, the loader would take a file of the same name from the exe's own folder first (a
// version.dll in Downloads, or on the stick the program was started from) before the program
// could say where DLLs come from. Also the way to reach a function that only newer systems
// export. Windows build only.
#pragma once

#include "platform/Win32Types.h"

#include <utility>

// One DLL of the system folder, loaded for this object's life.
class SystemDll {
  public:
    explicit SystemDll(const wchar_t* fileName) noexcept
        : module_(::LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
    ~SystemDll() {
        if (module_ != nullptr)
            ::FreeLibrary(module_);
    }
    SystemDll(const SystemDll&) = delete;
    SystemDll& operator=(const SystemDll&) = delete;

    bool Loaded() const noexcept { return module_ != nullptr; }

    // The export of that name with the type given, or null (the last error says why).
    template <class Function> Function Find(const char* name) const noexcept {
        if (module_ == nullptr)
            return nullptr;
        return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
    }

  private:
    HMODULE module_;
};

// One function of a system DLL with its type; the DLL stays loaded while this lives. Empty when
// the DLL or the function is missing: the caller falls back, or fails with a clear error.
template <class Function> class SystemFunction {
  public:
    SystemFunction(const wchar_t* dll, const char* name) noexcept
        : dll_(dll), function_(dll_.Find<Function>(name)) {}

    explicit operator bool() const noexcept { return function_ != nullptr; }

    template <class... Args> auto operator()(Args&&... args) const {
        return function_(std::forward<Args>(args)...);
    }

  private:
    SystemDll dll_;
    Function function_;
};
