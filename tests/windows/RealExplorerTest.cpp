// Closing Explorer windows through Wine's own Shell.Application. What Wine's shell object can do
// is its own business; the test asserts what must hold either way and says which way it went.
#include "core/SystemBlockersHelper.h"
#include "platform/Handles.h"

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

TEST(RealExplorerTest, RealDispatchObjectWithoutWindowMembersGivesNoPath) {
    // Wine's shell offers no window list, so the late-bound path is checked on another real
    // automation object: integer arguments and results cross the bridge, and an object that
    // has none of a window's members yields no path and raises nothing.
    ComScope com(RealOs());
    std::shared_ptr<AutomationObject> dictionary;
    if (FAILED(RealOs().CreateAutomationObject(L"Scripting.Dictionary", dictionary)))
        GTEST_SKIP() << "no Scripting.Dictionary on this system";
    AutoValue ignored;
    ASSERT_EQ(dictionary->Invoke(L"Add", {AutoValue::Int(0), AutoValue::Text(L"E:\\")}, ignored),
              S_OK);
    AutoValue count;
    ASSERT_EQ(dictionary->Invoke(L"Count", {}, count), S_OK);
    EXPECT_EQ(count.kind, AutoValue::Kind::Int);
    EXPECT_EQ(count.number, 1);
    AutoValue item;
    ASSERT_EQ(dictionary->Invoke(L"Item", {AutoValue::Int(0)}, item), S_OK);
    EXPECT_EQ(item.text, L"E:\\");

    std::wstring path = L"stale";
    EXPECT_FALSE(GetShellWindowFolderPath(AutoValue::Object(dictionary), path));
    EXPECT_EQ(path, L"");
}

} // namespace
