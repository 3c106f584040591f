// The identity of a volume behind a letter, read through the real seam on the drive set of
// scripts/test. Wine's mount manager names each drive's volume \\?\Volume{...}\ after the device
// behind the letter, and the serial comes from the drive folder's .windows-serial (or Wine's own
// default), so a letter re-pointed to another device reads as another volume there too.
#include "core/VolumeIdentity.h"
#include "windows/HandleCheck.h"
#include "windows/WineFixture.h"

namespace {

TEST(RealVolumeIdentityTest, ARemovableDriveHasAGuidPathAndASerial) {
    REQUIRE_WINE_DRIVE_FIXTURE();
    TVolumeIdentity identity;
    EXPECT_TRUE(LeavesNoHandle([&] { identity = ReadVolumeIdentity(RealOs(), L"R:"); }));
    EXPECT_TRUE(IsVolumeGuidPath(identity.volumeGuidPath)) << identity.volumeGuidPath;
    EXPECT_TRUE(identity.haveSerial);
    EXPECT_EQ(ReadVolumeGuidPath(RealOs(), L"r:\\"), identity.volumeGuidPath);
}

TEST(RealVolumeIdentityTest, TellsTheSameVolumeFromAnotherAndFromNone) {
    REQUIRE_WINE_DRIVE_FIXTURE();
    const TVolumeIdentity recorded = ReadVolumeIdentity(RealOs(), L"R:");
    EXPECT_EQ(MatchVolumeIdentity(RealOs(), L"R:", recorded), TVolumeMatch::Same);

    TVolumeIdentity reformatted = recorded;
    reformatted.serial ^= 1u;
    EXPECT_EQ(MatchVolumeIdentity(RealOs(), L"R:", reformatted), TVolumeMatch::Other);

    // The CD drive's volume is another one than the removable drive's.
    const TVolumeIdentity cd = ReadVolumeIdentity(RealOs(), L"T:");
    ASSERT_TRUE(IsVolumeGuidPath(cd.volumeGuidPath));
    EXPECT_FALSE(SameVolumeGuidPath(cd.volumeGuidPath, recorded.volumeGuidPath));
    EXPECT_EQ(MatchVolumeIdentity(RealOs(), L"T:", recorded), TVolumeMatch::Other);

    // A removable letter with no folder behind it leads nowhere.
    EXPECT_EQ(MatchVolumeIdentity(RealOs(), L"S:", recorded), TVolumeMatch::Gone);
}

} // namespace
