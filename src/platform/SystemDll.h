// DLLs that are not known DLLs, loaded at run time from the system folder only. Imported
// statically, the loader would take a file of the same name from the exe's own folder first (a
// version.dll in Downloads, or on the stick the program was started from) before the program
// could say where DLLs come from. Also the way to reach a function that only newer systems
// export, and to load a DLL only some commands need when the first of them runs. Windows build
// only.
#pragma once

#include "platform/Win32Types.h"

#include <atomic>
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
    HMODULE Handle() const noexcept { return module_; }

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

// A system DLL that only some commands need, loaded from the system folder the first time one of
// its functions is wanted, so a start that never needs it does not pay for loading it and all it
// imports. Once loaded it is pinned for the rest of the process: a call may still be running on
// another thread while the process ends, so it is never unloaded under it.
class OnDemandDll {
  public:
    explicit OnDemandDll(const wchar_t* fileName) noexcept : fileName_(fileName) {}
    OnDemandDll(const OnDemandDll&) = delete;
    OnDemandDll& operator=(const OnDemandDll&) = delete;

    // The export of that name with the type given, or null (the last error says why).
    template <class Function> Function Find(const char* name) noexcept {
        const HMODULE module = Module();
        if (module == nullptr)
            return nullptr;
        return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    }

  private:
    HMODULE Module() noexcept {
        HMODULE module = module_.load(std::memory_order_acquire);
        if (module != nullptr)
            return module;
        // Two threads may both get here: both pin the same module, which does no harm. The pin
        // goes by address, so it is the module just loaded from the system folder that stays.
        const SystemDll loaded(fileName_);
        if (!loaded.Loaded() ||
            !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                      GET_MODULE_HANDLE_EX_FLAG_PIN,
                                  reinterpret_cast<LPCWSTR>(loaded.Handle()), &module))
            return nullptr;
        module_.store(module, std::memory_order_release);
        return module;
    }

    const wchar_t* fileName_;
    std::atomic<HMODULE> module_{nullptr};
};
