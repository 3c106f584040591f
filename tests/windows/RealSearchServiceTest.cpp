// Stopping and restoring the search service against the real service control manager. The
// tests register their own stand-in service under the name WSearch, so they run only in the
// throwaway Wine prefix of scripts/test, and never touch a WSearch they did not create.
#include "core/SystemBlockersHelper.h"
#include "windows/TestHelperPath.h"
#include "windows/WineFixture.h"

namespace {

DWORD CurrentState(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof(status), &needed))
        return 0;
    return status.dwCurrentState;
}

bool WaitUntil(SC_HANDLE service, DWORD state) {
    for (int i = 0; i < 100; ++i) {
        if (CurrentState(service) == state)
            return true;
        Sleep(100);
    }
    return false;
}

class RealSearchServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_WINE_DRIVE_FIXTURE();
        WindowsSearchStoppedByUs = false;
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr) << GetLastError();
        SC_HANDLE existing = OpenServiceW(manager_, L"WSearch", SERVICE_QUERY_STATUS);
        if (existing != nullptr) {
            CloseServiceHandle(existing);
            GTEST_SKIP() << "a WSearch service exists that this test did not create";
        }
    }

    void TearDown() override {
        WindowsSearchStoppedByUs = false;
        if (service_ != nullptr) {
            SERVICE_STATUS status{};
            if (CurrentState(service_) != SERVICE_STOPPED) {
                ControlService(service_, SERVICE_CONTROL_STOP, &status);
                WaitUntil(service_, SERVICE_STOPPED);
            }
            EXPECT_TRUE(DeleteService(service_)) << GetLastError();
            CloseServiceHandle(service_);
        }
        if (manager_ != nullptr)
            CloseServiceHandle(manager_);
    }

    void CreateStandIn() {
        const std::wstring command = L"\"" + TestHelperPath() + L"\" service";
        service_ = CreateServiceW(manager_, L"WSearch", L"Yankstick test stand-in for WSearch",
                                  SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service_, nullptr) << GetLastError();
    }

    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
    std::wstring error = L"stale";
};

TEST_F(RealSearchServiceTest, MissingServiceIsReportedAndNothingIsRestored) {
    EXPECT_FALSE(StopWindowsSearch(RealOs(), error));
    EXPECT_EQ(error.rfind(L"OpenService(WSearch) failed (code 1060: ", 0), 0u);
    EXPECT_FALSE(WindowsSearchStoppedByUs);
    EXPECT_TRUE(RestoreWindowsSearch(RealOs(), error));
    EXPECT_EQ(error, L"");
}

TEST_F(RealSearchServiceTest, StoppedAlreadyIsLeftStopped) {
    CreateStandIn();
    ASSERT_EQ(CurrentState(service_), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(StopWindowsSearch(RealOs(), error));
    EXPECT_EQ(error, L"");
    EXPECT_FALSE(WindowsSearchStoppedByUs);
    EXPECT_TRUE(RestoreWindowsSearch(RealOs(), error));
    EXPECT_EQ(CurrentState(service_), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(RealSearchServiceTest, RunningIsStoppedByUsAndStartedAgain) {
    CreateStandIn();
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitUntil(service_, SERVICE_RUNNING));

    EXPECT_TRUE(StopWindowsSearch(RealOs(), error));
    EXPECT_EQ(error, L"");
    EXPECT_TRUE(WindowsSearchStoppedByUs);
    EXPECT_EQ(CurrentState(service_), static_cast<DWORD>(SERVICE_STOPPED));

    EXPECT_TRUE(RestoreWindowsSearch(RealOs(), error));
    EXPECT_EQ(error, L"");
    EXPECT_FALSE(WindowsSearchStoppedByUs);
    EXPECT_EQ(CurrentState(service_), static_cast<DWORD>(SERVICE_RUNNING));
}

} // namespace
