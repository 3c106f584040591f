// Bringing back volumes through the real seam under Wine, on the drive set of scripts/test: the
// mount manager's list of volumes, a volume that is online with its letter (left alone), and the
// section of the settings file in the user's real folder. A volume really offline or really
// without a mount point is for Windows alone to show.
#include "core/SettingsFile.h"
#include "core/TakenDownVolumes.h"
#include "core/VolumeRestore.h"
#include "windows/HandleCheck.h"
#include "windows/WineFixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

TEST(RealVolumeRestoreTest, TheVolumeListHoldsTheRemovableDrivesVolume) {
    REQUIRE_WINE_DRIVE_FIXTURE();
    const std::wstring guidPath = ReadVolumeGuidPath(RealOs(), L"R:");
    ASSERT_TRUE(IsVolumeGuidPath(guidPath));
    std::vector<std::wstring> paths;
    std::wstring errorText;
    EXPECT_TRUE(LeavesNoHandle([&] {
        EXPECT_TRUE(ListVolumeGuidPaths(RealOs(), paths, errorText)) << errorText;
    }));
    EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [&](const std::wstring& path) {
        return SameVolumeGuidPath(path, guidPath);
    }));
}

TEST(RealVolumeRestoreTest, AVolumeOnlineWithItsLetterIsLeftAlone) {
    REQUIRE_WINE_DRIVE_FIXTURE();
    TTakenDownVolume volume;
    volume.volumeGuidPath = ReadVolumeGuidPath(RealOs(), L"R:");
    volume.drive = L"R:";
    std::vector<std::wstring> paths;
    std::wstring errorText;
    ASSERT_TRUE(ListVolumeGuidPaths(RealOs(), paths, errorText)) << errorText;
    TRestoreResult result;
    EXPECT_TRUE(LeavesNoHandle([&] { result = RestoreTakenDownVolume(RealOs(), volume, paths); }));
    EXPECT_EQ(result.state, TRestoreState::WasFine) << result.errorText;
    EXPECT_EQ(result.drive, L"R:");
}

std::optional<std::string> ReadBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RealVolumeRestoreTest, TheSectionComesAndGoesInTheRealSettingsFile) {
    REQUIRE_WINE_DRIVE_FIXTURE();
    const std::wstring file = SettingsFileName(RealOs());
    const std::optional<std::string> saved = ReadBytes(file);
    const TVolumeIdentity identity = ReadVolumeIdentity(RealOs(), L"R:");
    std::wstring errorText;
    ASSERT_TRUE(RememberVolumeTakenDown(RealOs(), L"R:", identity, errorText)) << errorText;
    std::vector<TTakenDownVolume> volumes;
    ASSERT_TRUE(LoadTakenDownVolumes(RealOs(), volumes, errorText)) << errorText;
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].volumeGuidPath, identity.volumeGuidPath);
    EXPECT_EQ(volumes[0].drive, L"R:");
    EXPECT_EQ(volumes[0].label, identity.label);
    ASSERT_TRUE(SaveTakenDownVolumes(RealOs(), {}, errorText)) << errorText;
    const std::optional<std::string> after = ReadBytes(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->find("[TakenOffline]"), std::string::npos);
    if (saved)
        EXPECT_EQ(after->rfind(*saved, 0), 0u) << "what was there before stays as it was";
    else
        DeleteFileW(file.c_str());
}

} // namespace
