// Instant list updates in the main window: a volume notification or a comeback from minimised or
// hidden refreshes the list silently within one short timer shot, under the periodic tick's own
// rules, and leaves the periodic timer as it was.
#include "MainFormFixture.h"

#include <cstring>

namespace {

DWORD Bit(wchar_t letter) {
    return 1u << (letter - L'A');
}

class VolumeChangeTest : public MainFormTest {
  protected:
    // Sends the form a volume notification the way the system does.
    void Notify(WPARAM event, DWORD unitMask) {
        DEV_BROADCAST_VOLUME volume;
        std::memset(&volume, 0, sizeof(volume));
        volume.dbcv_size = sizeof(volume);
        volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        volume.dbcv_unitmask = unitMask;
        form->DeviceChange(event, reinterpret_cast<LPARAM>(&volume));
    }
    void Removed(wchar_t letter) { Notify(DBT_DEVICEREMOVECOMPLETE, Bit(letter)); }
    void Arrived(DWORD unitMask) { Notify(DBT_DEVICEARRIVAL, unitMask); }

    // The short timer's interval elapses (only an enabled timer ticks).
    void ShortTimerElapses() { form->tmrVolumeChange.Tick(); }
};

TEST_F(VolumeChangeTest, StartsWithTheShortTimerOffAndShort) {
    os.AddDrive(L'E');
    Start();
    EXPECT_FALSE(form->tmrVolumeChange.Enabled()) << "a start is no comeback";
    EXPECT_LT(form->tmrVolumeChange.Interval(), 500u) << "well before the 3 s tick";
}

TEST_F(VolumeChangeTest, ARemovalShowsAtTheShortShotAndLeavesThePeriodicTimerAlone) {
    os.AddDrive(L'E');
    os.AddDrive(L'F');
    Start();
    form->pbStatus.SetPosition(42);
    const int tickStarts = form->Timer1.Starts();
    os.RemoveDrive(L'F');

    Removed(L'F');
    EXPECT_TRUE(form->tmrVolumeChange.Enabled());
    EXPECT_EQ(Captions().size(), 2u) << "nothing is read inside the notification";
    EXPECT_EQ(form->Timer1.Starts(), tickStarts);
    EXPECT_TRUE(form->Timer1.Enabled());
    EXPECT_EQ(form->Timer1.Interval(), 3000u);

    ShortTimerElapses();
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"E: - STICK [FAT32]"}));
    EXPECT_EQ(LogMessages().back(), L"Drives found: E:");
    EXPECT_EQ(form->pbStatus.Position(), 0) << "a silent refresh that found a change";
    EXPECT_TRUE(snapshots.empty()) << "silent: no progress steps, no message processing";
    EXPECT_FALSE(form->tmrVolumeChange.Enabled()) << "one shot";
    EXPECT_TRUE(form->Timer1.Enabled());
}

TEST_F(VolumeChangeTest, ABurstOfNotificationsCostsOneRefresh) {
    os.AddDrive(L'E');
    Start();
    const int shortStarts = form->tmrVolumeChange.Starts();
    os.AddDrive(L'G');
    os.AddDrive(L'H');
    os.calls.clear();
    Arrived(Bit(L'G'));
    Arrived(Bit(L'H'));
    Arrived(Bit(L'G') | Bit(L'H'));
    EXPECT_EQ(form->tmrVolumeChange.Starts(), shortStarts + 1) << "not pushed back by the burst";

    ShortTimerElapses();
    ShortTimerElapses(); // off by now: a second shot does nothing
    EXPECT_EQ(os.CountCalls("GetLogicalDrives"), 1);
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"E: - STICK [FAT32]", L"G: - STICK [FAT32]",
                                                     L"H: - STICK [FAT32]"}));
    EXPECT_EQ(LogMessages().back(), L"Drives found: E:, G:, H:");
    EXPECT_EQ(LogMessages().size(), 2u);
}

TEST_F(VolumeChangeTest, ANotificationWithNothingChangedCostsWhatATickCosts) {
    os.AddDrive(L'C', DRIVE_FIXED).busType = 11;
    os.AddDrive(L'D', DRIVE_CDROM);
    os.AddDrive(L'E');
    os.AddDrive(L'F', DRIVE_FIXED);
    Start();
    os.calls.clear();
    form->Timer1.Tick();
    const std::vector<std::string> tick = os.CallNames();
    os.calls.clear();
    Arrived(Bit(L'E'));
    ShortTimerElapses();
    EXPECT_EQ(os.CallNames(), tick);
    EXPECT_EQ(LogMessages().size(), 1u) << "silent and unchanged: no log line";
}

TEST_F(VolumeChangeTest, NotificationsThatAreNoVolumeChangeStartNothing) {
    os.AddDrive(L'E');
    Start();
    DEV_BROADCAST_HDR port;
    std::memset(&port, 0, sizeof(port));
    port.dbch_size = sizeof(port);
    port.dbch_devicetype = DBT_DEVTYP_PORT;
    form->DeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&port));
    form->DeviceChange(DBT_DEVICEARRIVAL, 0);
    form->DeviceChange(DBT_DEVNODES_CHANGED, 0);
    Notify(DBT_DEVICEQUERYREMOVE, Bit(L'E'));
    EXPECT_FALSE(form->tmrVolumeChange.Enabled());
}

// The periodic tick's rules hold for the short shot too: when it comes while the window is busy
// or cannot be seen, it refreshes nothing.
struct NotNowCase {
    const char* name;
    std::function<void(TForm1&, FakeOs&)> make;
};

class NotNowTest : public VolumeChangeTest, public ::testing::WithParamInterface<NotNowCase> {};

TEST_P(NotNowTest, TheShotRefreshesNothing) {
    os.AddDrive(L'E');
    os.AddDrive(L'F');
    Start();
    os.RemoveDrive(L'F');
    Removed(L'F');
    GetParam().make(*form, os);
    os.calls.clear();
    ShortTimerElapses();
    EXPECT_EQ(os.CountCalls("GetLogicalDrives"), 0);
    EXPECT_EQ(Captions().size(), 2u);
    EXPECT_FALSE(form->tmrVolumeChange.Enabled()) << "the shot is spent, not kept for later";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotNowTest,
    ::testing::Values(
        NotNowCase{"EjectRunning",
                   [](TForm1& f, FakeOs&) { f.FUiBlockingOperationRunning = true; }},
        NotNowCase{"RefreshRunning", [](TForm1& f, FakeOs&) { f.FRefreshInProgress = true; }},
        NotNowCase{"Minimised",
                   [](TForm1& f, FakeOs&) { f.SetWindowState(TWindowState::Minimized); }},
        NotNowCase{"Hidden", [](TForm1& f, FakeOs&) { f.SetVisible(false); }},
        NotNowCase{"SystemSaysInvisible", [](TForm1&, FakeOs& o) { o.windowVisible = false; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VolumeChangeTest, ANotificationDuringAnEjectLeavesTheListToTheEject) {
    os.AddDrive(L'E').lockRefusals = SimDrive::kForever;
    os.AddDrive(L'F');
    Start();
    const int scansBefore = os.CountCalls("GetLogicalDrives");
    bool notified = false;
    duringMessages = [&] {
        if (notified)
            return;
        notified = true;
        os.RemoveDrive(L'F');
        Removed(L'F');
        ShortTimerElapses(); // the shot comes while the eject still runs
    };
    form->btnEjectSafe.Click();
    EXPECT_TRUE(notified);
    EXPECT_EQ(os.CountCalls("GetLogicalDrives"), scansBefore) << "the failed eject does not scan";
    EXPECT_FALSE(form->tmrVolumeChange.Enabled());
    form->Timer1.Tick(); // the fallback still finds it
    EXPECT_EQ(Captions(), (std::vector<std::wstring>{L"E: - STICK [FAT32]"}));
}

// Coming back from minimised or hidden refreshes at the next short shot, not at the next tick.
struct ComebackCase {
    const char* name;
    std::function<void(TForm1&, FakeOs&)> leave;
    std::function<void(TForm1&, FakeOs&)> comeBack;
};

class ComebackTest : public VolumeChangeTest, public ::testing::WithParamInterface<ComebackCase> {};

TEST_P(ComebackTest, RefreshesSilentlyAtOnce) {
    os.AddDrive(L'E');
    Start();
    GetParam().leave(*form, os);
    os.AddDrive(L'G'); // plugged in while away: its notification found the window away
    Arrived(Bit(L'G'));
    ShortTimerElapses();
    form->Timer1.Tick();
    EXPECT_EQ(Captions().size(), 1u) << "nothing refreshes while away";

    GetParam().comeBack(*form, os);
    EXPECT_TRUE(form->tmrVolumeChange.Enabled());
    ShortTimerElapses();
    EXPECT_EQ(LogMessages().back(), L"Drives found: E:, G:");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComebackTest,
    ::testing::Values(
        ComebackCase{"FromMinimised",
                     [](TForm1& f, FakeOs&) { f.SetWindowState(TWindowState::Minimized); },
                     [](TForm1& f, FakeOs&) { f.SetWindowState(TWindowState::Normal); }},
        ComebackCase{"FromMinimisedToMaximised",
                     [](TForm1& f, FakeOs&) { f.SetWindowState(TWindowState::Minimized); },
                     [](TForm1& f, FakeOs&) { f.SetWindowState(TWindowState::Maximized); }},
        // Being shown, the window is not yet visible to the system: the shot asks it later.
        ComebackCase{"FromHidden",
                     [](TForm1& f, FakeOs& o) {
                         f.SetVisible(false);
                         o.windowVisible = false;
                     },
                     [](TForm1& f, FakeOs& o) {
                         f.SetVisible(true);
                         o.windowVisible = true;
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VolumeChangeTest, ResizingAShownWindowIsNoComeback) {
    os.AddDrive(L'E');
    Start();
    form->SetWindowState(TWindowState::Maximized);
    form->SetWindowState(TWindowState::Normal);
    EXPECT_FALSE(form->tmrVolumeChange.Enabled());
}

} // namespace
