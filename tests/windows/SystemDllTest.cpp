// DLLs loaded on their first use: a missing DLL or export is an empty answer with the loader's
// error, and a DLL once loaded stays loaded whatever FreeLibrary calls follow, so a call still
// running on another thread while the process ends is never left without its code.
#include "platform/SystemDll.h"

#include <gtest/gtest.h>

namespace {

using FdiCreate = void* (*)();

TEST(OnDemandDllTest, MissingDllGivesNoFunctionAndTheLoadersError) {
    OnDemandDll dll(L"no-such-yankstick-test.dll");
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(dll.Find<FdiCreate>("FDICreate"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(OnDemandDllTest, LoadsOnFirstUseAndStaysLoaded) {
    // cabinet.dll: a system DLL this test program neither imports nor has loaded.
    ASSERT_EQ(::GetModuleHandleW(L"cabinet.dll"), nullptr) << "pick a DLL not loaded yet";
    {
        OnDemandDll dll(L"cabinet.dll");
        EXPECT_EQ(::GetModuleHandleW(L"cabinet.dll"), nullptr) << "loaded before it was wanted";
        EXPECT_NE(dll.Find<FdiCreate>("FDICreate"), nullptr);
        ::SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(dll.Find<FdiCreate>("NoSuchExport"), nullptr);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    const HMODULE module = ::GetModuleHandleW(L"cabinet.dll");
    ASSERT_NE(module, nullptr);
    // Pinned: releasing it more often than anyone loaded it does not unload it.
    ::FreeLibrary(module);
    ::FreeLibrary(module);
    EXPECT_EQ(::GetModuleHandleW(L"cabinet.dll"), module);
}

} // namespace
