// Reading a volume's identity behind a letter and comparing it with the one recorded when the
// user chose the volume.
#include "core/VolumeIdentity.h"
#include "host/NamedCase.h"
#include "sim/SimTest.h"

#include <functional>

namespace {

const std::wstring kOtherGuid = L"\\\\?\\Volume{0badc0de-0000-0000-0000-000000000001}\\";

class VolumeIdentityTest : public SimTest {
  protected:
    VolumeIdentityTest() { os.AddDrive(L'E').serial = 0xCAFE0001; }
};

TEST_F(VolumeIdentityTest, ReadsTheMountManagersNameAndTheSerialUnderAQuietErrorMode) {
    os.errorMode = 0x0004;
    const TVolumeIdentity identity = ReadVolumeIdentity(os, L" e:\\ ");
    EXPECT_EQ(identity.volumeGuidPath, os.VolumeGuidPathOf(L'E'));
    EXPECT_TRUE(IsVolumeGuidPath(identity.volumeGuidPath));
    EXPECT_TRUE(identity.haveSerial);
    EXPECT_EQ(identity.serial, 0xCAFE0001u);
    EXPECT_FALSE(identity.Unknown());
    for (const SimCall& call : os.calls) {
        if (call.function == "GetVolumeNameForVolumeMountPointW" ||
            call.function == "GetVolumeInformationW") {
            EXPECT_EQ(call.argument, L"E:\\") << call.function << " is asked for the root";
        }
    }
    ASSERT_FALSE(os.errorModes.empty());
    EXPECT_EQ(os.errorModes.front(), 0x8001u) << "no \"insert a disk\" box";
    EXPECT_EQ(os.errorMode, 0x0004u) << "the previous error mode is back";
}

TEST_F(VolumeIdentityTest, WhatCannotBeReadStaysEmptyAndNoDriveNameReadsNothing) {
    os.FailAlways("GetVolumeNameForVolumeMountPointW", ERROR_INVALID_FUNCTION);
    TVolumeIdentity identity = ReadVolumeIdentity(os, L"E:");
    EXPECT_EQ(identity.volumeGuidPath, L"");
    EXPECT_TRUE(identity.haveSerial);

    os.FailAlways("GetVolumeInformationW", ERROR_ACCESS_DENIED);
    identity = ReadVolumeIdentity(os, L"E:");
    EXPECT_FALSE(identity.haveSerial);
    EXPECT_TRUE(identity.Unknown());

    const std::size_t calls = os.calls.size();
    EXPECT_TRUE(ReadVolumeIdentity(os, L"1:").Unknown());
    EXPECT_EQ(os.calls.size(), calls) << "no system call for a text that is no drive name";
}

struct MatchCase {
    const char* name;
    std::function<void(FakeOs&, TVolumeIdentity&)> arrange; // after the identity was recorded
    TVolumeMatch match;
};
YK_PRINT_CASE_BY_NAME(MatchCase)

class MatchTest : public VolumeIdentityTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(MatchTest, TellsTheSameVolumeFromAnotherAndFromNone) {
    TVolumeIdentity recorded = ReadVolumeIdentity(os, L"E:");
    if (GetParam().arrange)
        GetParam().arrange(os, recorded);
    EXPECT_EQ(MatchVolumeIdentity(os, L"E:", recorded), GetParam().match);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchTest,
    ::testing::Values(
        MatchCase{"unchanged", nullptr, TVolumeMatch::Same},
        MatchCase{"guid in another case",
                  [](FakeOs& os, TVolumeIdentity&) {
                      os.drives[L'E'].volumeGuidPath =
                          L"\\\\?\\Volume{5713C000-0000-0000-0000-000000000045}\\";
                  },
                  TVolumeMatch::Same},
        MatchCase{"swapped stick", [](FakeOs& os, TVolumeIdentity&) { os.SwapVolume(L'E'); },
                  TVolumeMatch::Other},
        MatchCase{"same serial on another volume",
                  [](FakeOs& os, TVolumeIdentity&) { os.SwapVolume(L'E', 0xCAFE0001); },
                  TVolumeMatch::Other},
        MatchCase{"same volume reformatted",
                  [](FakeOs& os, TVolumeIdentity&) { os.drives[L'E'].serial = 0xCAFE0002; },
                  TVolumeMatch::Other},
        MatchCase{"only the serial recorded - and it differs",
                  [](FakeOs& os, TVolumeIdentity& recorded) {
                      recorded.volumeGuidPath.clear();
                      os.drives[L'E'].serial = 0xCAFE0002;
                  },
                  TVolumeMatch::Other},
        MatchCase{"only the serial recorded - and it agrees",
                  [](FakeOs&, TVolumeIdentity& recorded) { recorded.volumeGuidPath.clear(); },
                  TVolumeMatch::Same},
        MatchCase{"the guid cannot be read now - the serial differs",
                  [](FakeOs& os, TVolumeIdentity&) {
                      os.SwapVolume(L'E');
                      os.FailAlways("GetVolumeNameForVolumeMountPointW", ERROR_INVALID_FUNCTION);
                  },
                  TVolumeMatch::Other},
        MatchCase{"the serial cannot be read now - the guid differs",
                  [](FakeOs& os, TVolumeIdentity&) {
                      os.drives[L'E'].volumeGuidPath = kOtherGuid;
                      os.FailAlways("GetVolumeInformationW", ERROR_ACCESS_DENIED);
                  },
                  TVolumeMatch::Other},
        MatchCase{"a failed query is no other volume",
                  [](FakeOs& os, TVolumeIdentity&) {
                      os.FailAlways("GetVolumeNameForVolumeMountPointW", ERROR_INVALID_FUNCTION);
                      os.FailAlways("GetVolumeInformationW", ERROR_ACCESS_DENIED);
                  },
                  TVolumeMatch::Same},
        MatchCase{"nothing recorded",
                  [](FakeOs& os, TVolumeIdentity& recorded) {
                      recorded = {};
                      os.SwapVolume(L'E');
                  },
                  TVolumeMatch::Same},
        MatchCase{"letter gone", [](FakeOs& os, TVolumeIdentity&) { os.RemoveDrive(L'E'); },
                  TVolumeMatch::Gone},
        MatchCase{"medium pulled",
                  [](FakeOs& os, TVolumeIdentity&) { os.drives[L'E'].ready = false; },
                  TVolumeMatch::Gone}),
    named_case::Name());

TEST(VolumeGuidPathTest, KnowsTheShapeOfAVolumeGuidPath) {
    EXPECT_TRUE(IsVolumeGuidPath(L"\\\\?\\Volume{00000000-0000-0000-0000-000000000052}\\"));
    EXPECT_TRUE(IsVolumeGuidPath(L"\\\\?\\Volume{abcdef01-2345-6789-ABCD-ef0123456789}\\"));
    for (const wchar_t* text :
         {L"",
          L"\\\\?\\Volume{00000000-0000-0000-0000-000000000052}",   // no backslash
          L"\\\\?\\Volume{00000000-0000-0000-0000-00000000005}\\",  // a digit short
          L"\\\\?\\Volume{00000000-0000-0000-0000-00000000005g}\\", // not hex
          L"\\\\?\\Volume{00000000+0000-0000-0000-000000000052}\\", // no dash
          L"\\\\.\\Volume{00000000-0000-0000-0000-000000000052}\\", // not \\?\ .
          L"\\\\?\\Volume{00000000-0000-0000-0000-000000000052}\\ x", L"E:\\"})
        EXPECT_FALSE(IsVolumeGuidPath(text)) << testing::PrintToString(std::wstring(text));
    EXPECT_TRUE(SameVolumeGuidPath(L"\\\\?\\Volume{abcdef01-2345-6789-abcd-ef0123456789}\\",
                                   L"\\\\?\\Volume{ABCDEF01-2345-6789-ABCD-EF0123456789}\\"));
    EXPECT_FALSE(SameVolumeGuidPath(L"\\\\?\\Volume{abcdef01-2345-6789-abcd-ef0123456789}\\",
                                    L"\\\\?\\Volume{abcdef01-2345-6789-abcd-ef0123456788}\\"));
    EXPECT_FALSE(SameVolumeGuidPath(L"", L"\\\\?\\Volume{abcdef01-2345-6789-abcd-ef0123456788}\\"));
}

} // namespace
