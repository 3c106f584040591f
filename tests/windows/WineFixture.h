// Tests that need the drive set scripts/test lays out in its throwaway Wine prefix (R: a
// removable drive, S: a removable letter whose folder is missing, T: a CD drive) run only when
// that script says the prefix is ready; elsewhere they are skipped, not failed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

inline bool WineDriveFixturePresent() {
    const char* flag = std::getenv("YANKSTICK_WINE_FIXTURE");
    return flag != nullptr && flag[0] == '1';
}

#define REQUIRE_WINE_DRIVE_FIXTURE()                                                           \
    do {                                                                                       \
        if (!WineDriveFixturePresent())                                                        \
            GTEST_SKIP() << "needs the drive set of scripts/test (YANKSTICK_WINE_FIXTURE=1)";  \
    } while (false)
