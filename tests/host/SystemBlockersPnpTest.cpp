#include "core/SystemBlockersHelper.h"
#include "platform/Handles.h"
#include "sim/SimTest.h"

#include <cstddef>
#include <cstring>
#include <functional>

namespace {

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

TEST(PnpVetoTypeTextTest, NamesTheKnownTypesAndNothingElse) {
    const std::pair<DWORD, const wchar_t*> table[] = {
        {0, L"Unknown"},
        {1, L"Legacy device"},
        {2, L"Pending close"},
        {3, L"Windows application"},
        {4, L"Windows service"},
        {5, L"Outstanding open handle"},
        {6, L"Dependent device"},
        {7, L"Driver"},
        {8, L"Illegal device request"},
        {9, L"Insufficient power"},
        {10, L"Non-disableable device"},
        {11, L"Legacy driver"},
        {12, L"Insufficient rights"},
        {13, L"Already removed"},
        {14, L"Unknown"},
        {0xFFFFFFFFu, L"Unknown"},
    };
    for (const auto& [type, text] : table)
        EXPECT_EQ(PnpVetoTypeText(type), text) << type;
}

class PnpTest : public SimTest {
  protected:
    void SetUp() override {
        os.messages[ERROR_INVALID_USER_BUFFER] =
            L"The supplied user buffer is not valid for the requested operation.\r\n";
    }

    // `count` nodes, each the parent of the next; the root first.
    std::vector<DEVINST> Chain(int count) {
        std::vector<DEVINST> nodes;
        DEVINST parent = 0;
        for (int i = 0; i < count; ++i)
            nodes.push_back(parent = os.AddDevNode(parent));
        return nodes;
    }

    void Refuse(DEVINST node, DWORD vetoType, std::wstring vetoName,
                CONFIGRET result = CR_REMOVE_VETOED) {
        SimDevNode& n = os.devNodes[node];
        n.ejectResult = result;
        n.vetoType = vetoType;
        n.vetoName = std::move(vetoName);
    }

    // Every node from the stick's volume up to its USB device refuses.
    void RefuseAll(const SimUsbStick& stick, DWORD vetoType = PNP_VetoDevice) {
        for (const DEVINST node : {stick.volume, stick.disk, stick.usb})
            Refuse(node, vetoType, L"");
    }
};

struct MessageCase {
    const wchar_t* displayName;
    CONFIGRET result;
    DWORD vetoType;
    const wchar_t* vetoName;
    const wchar_t* expected;
};

class EjectMessageTest : public PnpTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(EjectMessageTest, TellsWhoRefusedAndWhy) {
    const MessageCase& c = GetParam();
    const DEVINST root = os.AddDevNode(0);
    Refuse(root, c.vetoType, c.vetoName, c.result);
    std::wstring error = L"stale";
    EXPECT_FALSE(RequestDeviceEjectUpTree(os, root, c.displayName, error));
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(os.ejectRequests, std::vector<DEVINST>{root});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EjectMessageTest,
    ::testing::Values(
        MessageCase{L"Sim Stick", CR_REMOVE_VETOED, 5, L" \\Device\\HarddiskVolume5\r\n",
                    L"CM_Request_Device_Eject failed for Sim Stick (CONFIGRET 23, veto: "
                    L"Outstanding open handle: \\Device\\HarddiskVolume5)."},
        MessageCase{L"Sim Stick", CR_REMOVE_VETOED, 3, L"",
                    L"CM_Request_Device_Eject failed for Sim Stick (CONFIGRET 23, veto: Windows "
                    L"application)."},
        MessageCase{L"Sim Stick", CR_REMOVE_VETOED, 4, L" \t ",
                    L"CM_Request_Device_Eject failed for Sim Stick (CONFIGRET 23, veto: Windows "
                    L"service)."},
        MessageCase{L"", CR_REMOVE_VETOED, 0, L"explorer.exe",
                    L"CM_Request_Device_Eject failed for selected device (CONFIGRET 23, veto: "
                    L"Unknown: explorer.exe)."},
        MessageCase{L"Disk", CR_REMOVE_VETOED, 14, L"",
                    L"CM_Request_Device_Eject failed for Disk (CONFIGRET 23, veto: Unknown)."},
        MessageCase{L"Disk", CR_FAILURE, 0, L"",
                    L"CM_Request_Device_Eject failed for Disk (CONFIGRET 19, veto: Unknown)."}));

TEST_F(PnpTest, ClimbsAtMostSevenNodesAndReportsTheLastOne) {
    const std::vector<DEVINST> chain = Chain(10);
    for (std::size_t i = 0; i < chain.size(); ++i)
        Refuse(chain[i], PNP_VetoOutstandingOpen, L"holder " + std::to_wstring(i));
    std::wstring error;
    EXPECT_FALSE(RequestDeviceEjectUpTree(os, chain[9], L"Leaf", error));
    EXPECT_EQ(os.ejectRequests, (std::vector<DEVINST>{chain[9], chain[8], chain[7], chain[6],
                                                      chain[5], chain[4], chain[3]}));
    EXPECT_EQ(error, L"CM_Request_Device_Eject failed for Leaf (CONFIGRET 23, veto: Outstanding "
                     L"open handle: holder 3).");
}

TEST_F(PnpTest, TheWalkEndsAtARoot) {
    const std::vector<DEVINST> chain = Chain(3);
    for (std::size_t i = 0; i < chain.size(); ++i)
        Refuse(chain[i], PNP_VetoDriver, L"driver " + std::to_wstring(i));
    std::wstring error;
    EXPECT_FALSE(RequestDeviceEjectUpTree(os, chain[2], L"Leaf", error));
    EXPECT_EQ(os.ejectRequests, (std::vector<DEVINST>{chain[2], chain[1], chain[0]}));
    EXPECT_EQ(error, L"CM_Request_Device_Eject failed for Leaf (CONFIGRET 23, veto: Driver: "
                     L"driver 0).");
}

TEST_F(PnpTest, AnAncestorThatLetsGoEndsTheWalkWithSuccess) {
    const std::vector<DEVINST> chain = Chain(3);
    Refuse(chain[2], PNP_VetoOutstandingOpen, L"leaf holder");
    Refuse(chain[1], PNP_VetoOutstandingOpen, L"middle holder");
    std::wstring error = L"stale";
    EXPECT_TRUE(RequestDeviceEjectUpTree(os, chain[2], L"Leaf", error));
    EXPECT_EQ(error, L"");
    EXPECT_EQ(os.ejectRequests, (std::vector<DEVINST>{chain[2], chain[1], chain[0]}));
    EXPECT_TRUE(os.devNodes.empty()); // the root went, and everything below it
}

TEST_F(PnpTest, ANodeRefusingWithoutAReasonDoesNotInheritThePreviousOne) {
    const std::vector<DEVINST> chain = Chain(2);
    Refuse(chain[1], PNP_VetoOutstandingOpen, L"leaf holder");
    Refuse(chain[0], 0, L"", CR_FAILURE); // the system writes no veto for it
    std::wstring error;
    EXPECT_FALSE(RequestDeviceEjectUpTree(os, chain[1], L"Leaf", error));
    EXPECT_EQ(error, L"CM_Request_Device_Eject failed for Leaf (CONFIGRET 19, veto: Unknown).");
}

TEST_F(PnpTest, AVetoNameIsReadUpTo260Characters) {
    const DEVINST root = os.AddDevNode(0);
    Refuse(root, PNP_VetoOutstandingOpen, std::wstring(250, L'a') + std::wstring(50, L'b'));
    std::wstring error;
    EXPECT_FALSE(RequestDeviceEjectUpTree(os, root, L"D", error));
    EXPECT_EQ(error, L"CM_Request_Device_Eject failed for D (CONFIGRET 23, veto: Outstanding "
                     L"open handle: " +
                         std::wstring(250, L'a') + std::wstring(10, L'b') + L").");
}

struct RegistryCase {
    const char* name;
    std::wstring friendlyName;
    std::wstring expected;
};

// A value and its terminating zero fill the 1024 bytes exactly at this many characters.
const std::size_t kLongestName = 1024 / sizeof(WCHAR) - 1;

const RegistryCase kRegistryCases[] = {
    {"Trimmed", L" \tSim Stick USB Device\r\n", L"Sim Stick USB Device"},
    {"Absent", L"", L""},
    {"FillsTheBuffer", std::wstring(kLongestName, L'n'), std::wstring(kLongestName, L'n')},
    {"DoesNotFit", std::wstring(kLongestName + 1, L'n'), L""},
};

class DeviceRegistryTextTest : public PnpTest,
                               public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(DeviceRegistryTextTest, ReadsTheProperty) {
    const DEVINST node = os.AddDevNode(0, GetParam().friendlyName, L"Disk drive");
    UniqueDevInfo set(os, os.SetupDiGetClassDevsW(&kSimDiskInterfaceClass, nullptr, nullptr,
                                                  DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    device.DevInst = node;
    EXPECT_EQ(GetDeviceRegistryText(os, set.Get(), device, SPDRP_FRIENDLYNAME),
              GetParam().expected);
    EXPECT_EQ(GetDeviceRegistryText(os, set.Get(), device, SPDRP_DEVICEDESC), L"Disk drive");
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceRegistryTextTest, ::testing::ValuesIn(kRegistryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PnpTest, EjectsAnUnheldStickThroughItsVolume) {
    const SimUsbStick stick = os.AddUsbStick(L'E', 1);
    std::wstring error = L"stale";
    EXPECT_TRUE(PnpEjectVolumeDevice(os, L"e:\\", error));
    EXPECT_EQ(error, L"");
    // The request reaches the volume's node, which would refuse while our own probe handle
    // were still open on it.
    EXPECT_EQ(os.ejectRequests, std::vector<DEVINST>{stick.volume});
    EXPECT_EQ(os.drives.count(L'E'), 0u);
    // Only present volume interfaces, asked for by their interface class.
    ASSERT_EQ(os.CountCalls("SetupDiGetClassDevsW"), 1);
    for (const SimCall& c : os.calls) {
        if (c.function == "SetupDiGetClassDevsW") {
            EXPECT_EQ(c.argument, std::to_wstring(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        }
    }
}

// The sizing answer decides the size of the block the detail is read into: one beyond the
// longest device path is no answer, and nothing is allocated for it.
TEST_F(PnpTest, ADetailSizeBeyondAnyDevicePathIsAFailure) {
    const SimUsbStick stick = os.AddUsbStick(L'E', 1);
    os.messages[ERROR_INVALID_DATA] = L"The data is invalid.\r\n";
    std::string path((stick.volumePath.size() + 1) * sizeof(WCHAR), '\0');
    std::memcpy(path.data(), stick.volumePath.c_str(), path.size());
    const DWORD longest = static_cast<DWORD>(
        offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + 32768 * sizeof(WCHAR));
    std::wstring error;
    os.rawInterfaceDetail = FakeOs::SimRawInterfaceDetail{longest + 1, path};
    EXPECT_FALSE(PnpEjectVolumeDevice(os, L"E:", error));
    EXPECT_EQ(error,
              L"SetupDiGetDeviceInterfaceDetail sizing failed (code 13: The data is invalid)");
    EXPECT_TRUE(os.ejectRequests.empty());

    os.rawInterfaceDetail = FakeOs::SimRawInterfaceDetail{longest, path};
    EXPECT_TRUE(PnpEjectVolumeDevice(os, L"E:", error));
    EXPECT_EQ(os.ejectRequests, std::vector<DEVINST>{stick.volume});
}

TEST_F(PnpTest, AHeldVolumeGivesTheReasonOfTheLastNodeTried) {
    const SimUsbStick stick = os.AddUsbStick(L'E', 1);
    Refuse(stick.volume, PNP_VetoOutstandingOpen, L"\\Device\\HarddiskVolume7");
    Refuse(stick.disk, PNP_VetoDevice, L"STORAGE\\Volume\\1");
    Refuse(stick.usb, PNP_VetoDevice, L"USBSTOR\\Disk\\1");
    std::wstring error;
    EXPECT_FALSE(PnpEjectVolumeDevice(os, L"E:", error));
    EXPECT_EQ(os.ejectRequests, (std::vector<DEVINST>{stick.volume, stick.disk, stick.usb}));
    EXPECT_EQ(error, L"CM_Request_Device_Eject failed for Volume (CONFIGRET 23, veto: Dependent "
                     L"device: USBSTOR\\Disk\\1).");
    EXPECT_EQ(os.drives.count(L'E'), 1u);
}

TEST_F(PnpTest, ARefusalMovesTheSearchOnToTheNextVolumeOfTheDisk) {
    const SimUsbStick stick = os.AddUsbStick(L'F', 2);
    const DEVINST second = os.AddDevNode(stick.disk, L"", L"Volume");
    os.devNodes[second].drive = L'G';
    os.AddDrive(L'G').extentDisks = {2};
    os.AddVolumeInterface(second, L"\\\\?\\storage#volume#second", {2});
    RefuseAll(stick);
    os.devNodes[second].ejectResult = CR_SUCCESS;
    std::wstring error;
    EXPECT_TRUE(PnpEjectVolumeDevice(os, L"F:", error));
    EXPECT_EQ(error, L"");
    EXPECT_EQ(os.ejectRequests,
              (std::vector<DEVINST>{stick.volume, stick.disk, stick.usb, second}));
}

TEST_F(PnpTest, InterfacesThatCannotBeReadAreSkipped) {
    const DEVINST other = os.AddDevNode(0);
    os.AddVolumeInterface(other, L"\\\\?\\storage#volume#locked", {1}).openable = false;
    os.AddVolumeInterface(other, L"\\\\?\\storage#volume#mute", {}).extentDisks.reset();
    const SimUsbStick stick = os.AddUsbStick(L'E', 1);
    std::wstring error;
    EXPECT_TRUE(PnpEjectVolumeDevice(os, L"E:", error));
    EXPECT_EQ(os.ejectRequests, std::vector<DEVINST>{stick.volume});
    // One sizing and one detail call for each interface looked at.
    int sizing = 0;
    int detail = 0;
    for (const SimCall& c : os.calls) {
        if (c.function == "SetupDiGetDeviceInterfaceDetailW")
            ++(c.argument == L"sizing" ? sizing : detail);
    }
    EXPECT_EQ(sizing, 3);
    EXPECT_EQ(detail, 3);
}

TEST_F(PnpTest, AVolumeWithoutAMatchingInterfaceIsReported) {
    os.AddDrive(L'E').extentDisks = {1};
    os.AddUsbStick(L'F', 4);
    std::wstring error;
    EXPECT_FALSE(PnpEjectVolumeDevice(os, L"E:", error));
    EXPECT_EQ(error, L"No matching PnP device node was found for the selected drive.");
    EXPECT_TRUE(os.ejectRequests.empty());
}

TEST_F(PnpTest, ARefusalStaysTheErrorWhenLaterVolumesDoNotMatch) {
    const SimUsbStick stick = os.AddUsbStick(L'E', 1);
    RefuseAll(stick, PNP_VetoWindowsService);
    os.AddUsbStick(L'F', 4);
    std::wstring error;
    EXPECT_FALSE(PnpEjectVolumeDevice(os, L"E:", error));
    EXPECT_EQ(error, L"CM_Request_Device_Eject failed for Volume (CONFIGRET 23, veto: Windows "
                     L"service).");
}

TEST_F(PnpTest, TheSelectedVolumeMustBeReadableBeforeAnyDeviceIsLookedAt) {
    os.AddUsbStick(L'E', 1);
    std::wstring error;
    EXPECT_FALSE(PnpEjectVolumeDevice(os, L"Q:", error));
    EXPECT_EQ(error, L"Opening the volume handle failed (code 2: The system cannot find the file "
                     L"specified)");
    os.FailNth("DeviceIoControl", 1, ERROR_NOT_READY);
    EXPECT_FALSE(PnpEjectVolumeDevice(os, L"E:", error));
    EXPECT_EQ(error,
              L"IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS failed (code 21: The device is not ready)");
    EXPECT_EQ(os.CountCalls("SetupDiGetClassDevsW"), 0);
    // The probe asked without any access right.
    for (const SimOpen& open : os.opens)
        EXPECT_EQ(open.access, 0u);
}

TEST_F(PnpTest, EjectsTheDiskWithTheWantedNumber) {
    os.AddUsbStick(L'E', 2);
    const SimUsbStick wanted = os.AddUsbStick(L'F', 5);
    std::wstring error = L"stale";
    EXPECT_TRUE(PnpEjectDiskDevice(os, 5, error));
    EXPECT_EQ(error, L"");
    EXPECT_EQ(os.ejectRequests, std::vector<DEVINST>{wanted.disk});
    EXPECT_EQ(os.drives.count(L'F'), 0u);
    EXPECT_EQ(os.drives.count(L'E'), 1u);
}

TEST_F(PnpTest, ADiskNumberNobodyHasIsReported) {
    os.AddUsbStick(L'E', 2);
    std::wstring error;
    EXPECT_FALSE(PnpEjectDiskDevice(os, 3, error));
    EXPECT_EQ(error, L"No matching disk device node was found for disk number 3.");
    EXPECT_TRUE(os.ejectRequests.empty());
}

TEST_F(PnpTest, ADiskRefusalStaysTheErrorWhenLaterDisksDoNotMatch) {
    const SimUsbStick stick = os.AddUsbStick(L'E', 2);
    Refuse(stick.disk, PNP_VetoOutstandingOpen, L"\\Device\\HarddiskVolume9");
    Refuse(stick.usb, PNP_VetoOutstandingOpen, L"\\Device\\HarddiskVolume9");
    os.AddUsbStick(L'F', 7);
    const DEVINST other = os.AddDevNode(0);
    os.AddDiskInterface(other, L"\\\\?\\scsi#disk#locked", 2).openable = false;
    std::wstring error;
    EXPECT_FALSE(PnpEjectDiskDevice(os, 2, error));
    EXPECT_EQ(os.ejectRequests, (std::vector<DEVINST>{stick.disk, stick.usb}));
    EXPECT_EQ(error, L"CM_Request_Device_Eject failed for Sim Stick USB Device (CONFIGRET 23, "
                     L"veto: Outstanding open handle: \\Device\\HarddiskVolume9).");
}

struct NameCase {
    const char* name;
    const wchar_t* friendlyName;
    const wchar_t* description;
    const wchar_t* volumeName;
    const wchar_t* diskName;
};

class DisplayNameTest : public PnpTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DisplayNameTest, NamesTheMatchingDeviceInTheMessage) {
    const NameCase& c = GetParam();
    const SimUsbStick stick = os.AddUsbStick(L'E', 2);
    RefuseAll(stick);
    for (const DEVINST node : {stick.volume, stick.disk}) {
        os.devNodes[node].friendlyName = c.friendlyName;
        os.devNodes[node].description = c.description;
    }
    const auto message = [](const std::wstring& name) {
        return L"CM_Request_Device_Eject failed for " + name +
               L" (CONFIGRET 23, veto: Dependent device).";
    };
    std::wstring error;
    EXPECT_FALSE(PnpEjectVolumeDevice(os, L"E:", error));
    EXPECT_EQ(error, message(c.volumeName));
    EXPECT_FALSE(PnpEjectDiskDevice(os, 2, error));
    EXPECT_EQ(error, message(c.diskName));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayNameTest,
    ::testing::Values(NameCase{"Friendly", L"Sim Stick", L"Disk drive", L"Sim Stick", L"Sim Stick"},
                      NameCase{"Description", L"", L"Disk drive", L"Disk drive", L"Disk drive"},
                      NameCase{"BlankFriendly", L" \r\n", L" Disk drive ", L"Disk drive",
                               L"Disk drive"},
                      NameCase{"Neither", L"", L"", L"selected device", L"selected disk device"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SetupFailureCase {
    const char* name;
    std::function<void(FakeOs&)> fault;
    bool refuse; // the stick's nodes refuse, so the search goes on past it
    const wchar_t* volumeError;
    const wchar_t* diskError;
};

const SetupFailureCase kSetupFailures[] = {
    {"ClassDevs", [](FakeOs& os) { os.FailNth("SetupDiGetClassDevsW", 1, ERROR_ACCESS_DENIED); },
     false, L"SetupDiGetClassDevs failed (code 5: Access is denied)",
     L"SetupDiGetClassDevs for disk devices failed (code 5: Access is denied)"},
    {"Sizing",
     [](FakeOs& os) { os.FailNth("SetupDiGetDeviceInterfaceDetailW", 1, ERROR_INVALID_PARAMETER); },
     false, L"SetupDiGetDeviceInterfaceDetail sizing failed (code 87: The parameter is incorrect)",
     L"Disk interface detail sizing failed (code 87: The parameter is incorrect)"},
    {"Detail",
     [](FakeOs& os) {
         os.FailNth("SetupDiGetDeviceInterfaceDetailW", 2, ERROR_INVALID_USER_BUFFER);
     },
     false,
     L"SetupDiGetDeviceInterfaceDetail failed (code 1784: The supplied user buffer is not valid "
     L"for the requested operation)",
     L"Disk interface detail lookup failed (code 1784: The supplied user buffer is not valid for "
     L"the requested operation)"},
    {"Enumeration",
     [](FakeOs& os) { os.FailNth("SetupDiEnumDeviceInterfaces", 1, ERROR_INVALID_PARAMETER); },
     false, L"SetupDiEnumDeviceInterfaces failed (code 87: The parameter is incorrect)",
     L"SetupDiEnumDeviceInterfaces for disk devices failed (code 87: The parameter is "
     L"incorrect)"},
    {"EnumerationAfterARefusal",
     [](FakeOs& os) { os.FailNth("SetupDiEnumDeviceInterfaces", 2, ERROR_INVALID_PARAMETER); },
     true, L"SetupDiEnumDeviceInterfaces failed (code 87: The parameter is incorrect)",
     L"SetupDiEnumDeviceInterfaces for disk devices failed (code 87: The parameter is "
     L"incorrect)"},
};

class SetupFailureTest : public PnpTest, public ::testing::WithParamInterface<SetupFailureCase> {
  protected:
    void Arrange(FakeOs& machine) {
        const SimUsbStick stick = machine.AddUsbStick(L'E', 2);
        machine.AddUsbStick(L'F', 3);
        machine.messages[ERROR_INVALID_USER_BUFFER] = os.messages[ERROR_INVALID_USER_BUFFER];
        if (GetParam().refuse) {
            for (const DEVINST node : {stick.volume, stick.disk, stick.usb})
                machine.devNodes[node].ejectResult = CR_REMOVE_VETOED;
        }
        GetParam().fault(machine);
    }
};

TEST_P(SetupFailureTest, EndsTheSearchWithTheFailedCall) {
    Arrange(os);
    std::wstring error;
    EXPECT_FALSE(PnpEjectVolumeDevice(os, L"E:", error));
    EXPECT_EQ(error, GetParam().volumeError);

    FakeOs disks;
    Arrange(disks);
    EXPECT_FALSE(PnpEjectDiskDevice(disks, 2, error));
    EXPECT_EQ(error, GetParam().diskError);
    EXPECT_EQ(disks.OpenDeviceInfoSetCount(), 0);
    EXPECT_EQ(disks.OpenHandleCount(), 0);
    // The set of the volume run is checked by the fixture.
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupFailureTest, ::testing::ValuesIn(kSetupFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The detail block's size field is the size of its fixed part in the build at hand; the
// simulated system refuses any other value, as the real one does, so a block sized for a 32-bit
// build (6) fails here on a 64-bit one.
TEST_F(PnpTest, TheSimulatedSystemRefusesADetailBlockSizedForAnotherBuild) {
    const SimUsbStick stick = os.AddUsbStick(L'E', 2);
    UniqueDevInfo set(os, os.SetupDiGetClassDevsW(&kSimDiskInterfaceClass, nullptr, nullptr,
                                                  DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof(interfaceData);
    ASSERT_TRUE(os.SetupDiEnumDeviceInterfaces(set.Get(), nullptr, &kSimDiskInterfaceClass, 0,
                                               &interfaceData));
    std::vector<BYTE> block(1024);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(block.data());
    for (const DWORD size : {DWORD{6}, DWORD{4}, DWORD{sizeof(*detail) + 2}}) {
        detail->cbSize = size;
        EXPECT_FALSE(os.SetupDiGetDeviceInterfaceDetailW(set.Get(), &interfaceData, detail, 1024,
                                                         nullptr, nullptr));
        EXPECT_EQ(os.GetLastError(), ERROR_INVALID_USER_BUFFER) << size;
    }
    detail->cbSize = sizeof(*detail);
    EXPECT_TRUE(os.SetupDiGetDeviceInterfaceDetailW(set.Get(), &interfaceData, detail, 1024,
                                                    nullptr, nullptr));
    const auto* path = reinterpret_cast<const WCHAR*>(
        block.data() + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath));
    EXPECT_EQ(Narrow(path), Narrow(stick.diskPath));
}

} // namespace
