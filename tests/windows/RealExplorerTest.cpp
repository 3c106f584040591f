// Closing Explorer windows through Wine's own Shell.Application. What Wine's shell object can do
// is its own business; the test asserts what must hold either way and says which way it went.
#include "core/SystemBlockersHelper.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

TEST(RealExplorerTest, ClosingWindowsOnADriveLeavesComAsItWas) {
    bool raised = false;
    std::string message;
    try {
        CloseExplorerWindowsForDrive(RealOs(), L"R:");
    } catch (const EAutomationError& e) {
        raised = true;
        message = e.what();
    }
    if (raised) {
        EXPECT_EQ(message.rfind("Shell automation: ", 0), 0u) << message;
    }
    std::cout << "[   NOTE   ] Shell.Application "
              << (raised ? "raised: " + message : std::string("enumerated its windows, no error"))
              << "\n";
    // Balanced: a fresh initialisation on this thread is a first one again.
    const HRESULT again = CoInitialize(nullptr);
    EXPECT_EQ(again, S_OK);
    if (SUCCEEDED(again))
        CoUninitialize();
}

} // namespace
