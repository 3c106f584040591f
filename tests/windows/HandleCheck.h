// Whether an operation against the real system leaves a kernel handle open.
#pragma once

#include "platform/Win32Types.h"

#include <gtest/gtest.h>

#include <functional>

// The value the next kernel handle gets. Wine hands out the lowest free slot, so an operation
// that leaves a handle open moves this value; LeavesNoHandle checks that this holds before it
// relies on it. GetProcessHandleCount cannot tell: Wine always answers 0.
inline HANDLE NextHandleValue() {
    const HANDLE probe = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    CloseHandle(probe);
    return probe;
}

// True when the operation left no handle open. Checks first that a leak would be seen.
inline ::testing::AssertionResult LeavesNoHandle(const std::function<void()>& operation) {
    const HANDLE before = NextHandleValue();
    const HANDLE leak =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool leakSeen = NextHandleValue() != before;
    CloseHandle(leak);
    if (!leakSeen || NextHandleValue() != before)
        return ::testing::AssertionFailure() << "handle values are not reused here";
    operation();
    if (NextHandleValue() != before)
        return ::testing::AssertionFailure() << "a handle was left open";
    return ::testing::AssertionSuccess();
}
