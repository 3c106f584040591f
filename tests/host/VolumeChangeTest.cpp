// The widget layer's side of instant list updates: which WM_DEVICECHANGE messages reach the form
// as a volume change, and when a form counts as back from minimised or hidden.
#include "ui/Form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr DWORD kR = 1u << (L'R' - L'A');

// The structure a notification points at, as the bytes that exist: exactly `size` of them (at
// least the size field), so a case can say its structure is shorter than the volume form.
std::vector<unsigned char> VolumeBytes(DWORD size, DWORD deviceType, DWORD unitMask) {
    DEV_BROADCAST_VOLUME volume;
    std::memset(&volume, 0, sizeof(volume));
    volume.dbcv_size = size;
    volume.dbcv_devicetype = deviceType;
    volume.dbcv_unitmask = unitMask;
    std::vector<unsigned char> bytes(std::max<std::size_t>(size, sizeof(DWORD)));
    std::memcpy(bytes.data(), &volume, std::min<std::size_t>(bytes.size(), sizeof(volume)));
    return bytes;
}

struct NotificationCase {
    const char* name;
    WPARAM event;
    std::optional<std::vector<unsigned char>> data; // none: lParam is 0
    std::optional<TVolumeEvent> raised;             // none: the form stays quiet
    DWORD unitMask = 0;
};

class VolumeNotificationTest : public ::testing::TestWithParam<NotificationCase> {};

TEST_P(VolumeNotificationTest, ReachesTheFormOnlyAsAVolumeOrDeviceTreeChange) {
    const NotificationCase& c = GetParam();
    TApplication app;
    TForm form(app, L"Form");
    std::vector<TVolumeChange> changes;
    form.OnVolumeChange = [&](TObject* sender, const TVolumeChange& change) {
        EXPECT_EQ(sender, &form);
        changes.push_back(change);
    };
    std::vector<unsigned char> bytes = c.data.value_or(std::vector<unsigned char>{});
    form.DeviceChange(c.event, c.data ? reinterpret_cast<LPARAM>(bytes.data()) : 0);
    if (!c.raised) {
        EXPECT_TRUE(changes.empty());
        return;
    }
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].event, *c.raised);
    EXPECT_EQ(changes[0].unitMask, c.unitMask);
}

constexpr DWORD kFull = sizeof(DEV_BROADCAST_VOLUME);
// Every documented field, without the padding after the last one.
constexpr DWORD kFieldsOnly = offsetof(DEV_BROADCAST_VOLUME, dbcv_flags) + sizeof(WORD);

INSTANTIATE_TEST_SUITE_P(
    Messages, VolumeNotificationTest,
    ::testing::Values(
        NotificationCase{"Arrival", DBT_DEVICEARRIVAL, VolumeBytes(kFull, DBT_DEVTYP_VOLUME, kR),
                         TVolumeEvent::Arrived, kR},
        NotificationCase{"RemoveComplete", DBT_DEVICEREMOVECOMPLETE,
                         VolumeBytes(kFull, DBT_DEVTYP_VOLUME, kR), TVolumeEvent::Removed, kR},
        NotificationCase{"TwoVolumesInOne", DBT_DEVICEARRIVAL,
                         VolumeBytes(kFull, DBT_DEVTYP_VOLUME, kR | 1u << 6), TVolumeEvent::Arrived,
                         kR | 1u << 6},
        NotificationCase{"FieldsWithoutPadding", DBT_DEVICEREMOVECOMPLETE,
                         VolumeBytes(kFieldsOnly, DBT_DEVTYP_VOLUME, kR), TVolumeEvent::Removed,
                         kR},
        NotificationCase{"BitsAboveZAreNoLetters", DBT_DEVICEARRIVAL,
                         VolumeBytes(kFull, DBT_DEVTYP_VOLUME, kR | 0xFC000000u),
                         TVolumeEvent::Arrived, kR},
        NotificationCase{"NoStructure", DBT_DEVICEARRIVAL, std::nullopt, std::nullopt},
        NotificationCase{"SizeZero", DBT_DEVICEARRIVAL, VolumeBytes(0, DBT_DEVTYP_VOLUME, kR),
                         std::nullopt},
        NotificationCase{"ShorterThanAHeader", DBT_DEVICEARRIVAL,
                         VolumeBytes(8, DBT_DEVTYP_VOLUME, 0), std::nullopt},
        NotificationCase{"HeaderWithoutVolumeFields", DBT_DEVICEREMOVECOMPLETE,
                         VolumeBytes(sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME, 0),
                         std::nullopt},
        NotificationCase{"VolumeCutShort", DBT_DEVICEREMOVECOMPLETE,
                         VolumeBytes(kFieldsOnly - 1, DBT_DEVTYP_VOLUME, kR), std::nullopt},
        NotificationCase{"DeviceInterface", DBT_DEVICEARRIVAL,
                         VolumeBytes(kFull, DBT_DEVTYP_DEVICEINTERFACE, kR), std::nullopt},
        NotificationCase{"Port", DBT_DEVICEREMOVECOMPLETE, VolumeBytes(kFull, DBT_DEVTYP_PORT, kR),
                         std::nullopt},
        NotificationCase{"NoLetter", DBT_DEVICEARRIVAL, VolumeBytes(kFull, DBT_DEVTYP_VOLUME, 0),
                         std::nullopt},
        NotificationCase{"QueryRemove", DBT_DEVICEQUERYREMOVE,
                         VolumeBytes(kFull, DBT_DEVTYP_VOLUME, kR), std::nullopt},
        NotificationCase{"RemovePending", DBT_DEVICEREMOVEPENDING,
                         VolumeBytes(kFull, DBT_DEVTYP_VOLUME, kR), std::nullopt},
        NotificationCase{"DeviceTreeChanged", DBT_DEVNODES_CHANGED, std::nullopt,
                         TVolumeEvent::DevicesChanged, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A window's way between shown, minimised and hidden, and whether it counts as a comeback.
struct ShowCase {
    const char* name;
    std::function<void(TForm&)> before; // puts the form where it starts
    std::function<void(TForm&)> change;
    bool restored;
};

class RestoreTest : public ::testing::TestWithParam<ShowCase> {};

TEST_P(RestoreTest, IsRaisedOnlyWhenTheWindowComesBack) {
    const ShowCase& c = GetParam();
    TApplication app;
    TForm form(app, L"Form");
    if (c.before)
        c.before(form);
    int restores = 0;
    form.OnRestore = [&](TObject* sender) {
        EXPECT_EQ(sender, &form);
        EXPECT_TRUE(form.Showing()) << "the handler sees the form already back";
        ++restores;
    };
    c.change(form);
    EXPECT_EQ(restores, c.restored ? 1 : 0);
}

auto State(TWindowState s) {
    return [s](TForm& f) { f.SetWindowState(s); };
}
auto Visible(bool v) {
    return [v](TForm& f) { f.SetVisible(v); };
}

INSTANTIATE_TEST_SUITE_P(
    Transitions, RestoreTest,
    ::testing::Values(ShowCase{"MinimisedToNormal", State(TWindowState::Minimized),
                               State(TWindowState::Normal), true},
                      ShowCase{"MinimisedToMaximised", State(TWindowState::Minimized),
                               State(TWindowState::Maximized), true},
                      ShowCase{"HiddenToShown", Visible(false), Visible(true), true},
                      ShowCase{"NormalToMaximised", nullptr, State(TWindowState::Maximized), false},
                      ShowCase{"MaximisedToNormal", State(TWindowState::Maximized),
                               State(TWindowState::Normal), false},
                      ShowCase{"ShownAgainWhileShown", nullptr, Visible(true), false},
                      ShowCase{"Minimising", nullptr, State(TWindowState::Minimized), false},
                      ShowCase{"Hiding", nullptr, Visible(false), false},
                      ShowCase{"ShownButStillMinimised",
                               [](TForm& f) {
                                   f.SetWindowState(TWindowState::Minimized);
                                   f.SetVisible(false);
                               },
                               Visible(true), false},
                      ShowCase{"RestoredButStillHidden",
                               [](TForm& f) {
                                   f.SetWindowState(TWindowState::Minimized);
                                   f.SetVisible(false);
                               },
                               State(TWindowState::Normal), false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
