#include "core/SystemBlockersHelper.h"
#include "platform/Handles.h"
#include "host/NamedCase.h"
#include "sim/SimTest.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <map>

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

    // `count` nodes, each the parent of the next; the root first, and removable, as the device
    // a user plugs in.
    std::vector<DEVINST> Chain(int count) {
        std::vector<DEVINST> nodes;
        DEVINST parent = 0;
        for (int i = 0; i < count; ++i)
            nodes.push_back(parent = os.AddDevNode(parent));
        os.devNodes[nodes.front()].status = DN_REMOVABLE;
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
    os.devNodes[chain[3]].status = DN_REMOVABLE; // the seventh from the leaf
    for (std::size_t i = 0; i < chain.size(); ++i)
        Refuse(chain[i], PNP_VetoOutstandingOpen, L"holder " + std::to_wstring(i));
    std::wstring error;
    EXPECT_FALSE(RequestDeviceEjectUpTree(os, chain[9], L"Leaf", error));
    EXPECT_EQ(os.ejectRequests, (std::vector<DEVINST>{chain[9], chain[8], chain[7], chain[6],
                                                      chain[5], chain[4], chain[3]}));
    EXPECT_EQ(error, L"CM_Request_Device_Eject failed for Leaf (CONFIGRET 23, veto: Outstanding "
                     L"open handle: holder 3).");
}

TEST_F(PnpTest, TheWalkEndsAtARemovableRoot) {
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

// ---- how far up the tree an eject may be asked

struct TreeNode {
    const char* name;
    const char* parent; // nullptr: a root
    bool removable;
};

struct WalkCase {
    const char* name;
    std::vector<TreeNode> tree; // each parent before its children, children in bus order
    const char* start;
    std::vector<const char*> reach; // the nodes asked, nearest first
    const char* failing = nullptr;  // a tree query that fails every time
};
YK_PRINT_CASE_BY_NAME(WalkCase)

class EjectWalkTest : public PnpTest, public ::testing::WithParamInterface<WalkCase> {
  protected:
    std::map<std::string, DEVINST> Build(const std::vector<TreeNode>& tree) {
        std::map<std::string, DEVINST> ids;
        for (const TreeNode& n : tree) {
            const DEVINST id = os.AddDevNode(n.parent == nullptr ? 0 : ids.at(n.parent));
            os.devNodes[id].status = n.removable ? DN_REMOVABLE : 0;
            ids[n.name] = id;
        }
        return ids;
    }
};

TEST_P(EjectWalkTest, AsksNoNodeAboveTheDeviceTheUserPlugsInNorOneWithOtherChildren) {
    const WalkCase& c = GetParam();
    const std::map<std::string, DEVINST> ids = Build(c.tree);
    for (const auto& [name, id] : ids)
        Refuse(id, PNP_VetoDevice, L"");
    if (c.failing != nullptr)
        os.FailAlways(c.failing, 0);
    std::vector<DEVINST> expected;
    for (const char* name : c.reach)
        expected.push_back(ids.at(name));

    EXPECT_EQ(DeviceEjectReach(os, ids.at(c.start)), expected);
    std::wstring error;
    EXPECT_FALSE(RequestDeviceEjectUpTree(os, ids.at(c.start), L"Leaf", error));
    EXPECT_EQ(os.ejectRequests, expected);
}

// A stick and what usually stands around it: the host controller, the root hub, and on an
// external hub a keyboard beside the stick.
const std::vector<TreeNode> kStickOnHub = {
    {"controller", nullptr, false}, {"root hub", "controller", false}, {"hub", "root hub", true},
    {"stick", "hub", true},         {"disk", "stick", false},          {"volume", "disk", false},
    {"keyboard", "hub", true},
};

std::vector<TreeNode> Line(int count, int removableAt) {
    static const char* const kNames[] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"};
    std::vector<TreeNode> line;
    for (int i = 0; i < count; ++i)
        line.push_back({kNames[i], i == 0 ? nullptr : kNames[i - 1], i == removableAt});
    return line;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, EjectWalkTest,
    ::testing::Values(
        WalkCase{"from the volume up to the stick and never its hub",
                 kStickOnHub,
                 "volume",
                 {"volume", "disk", "stick"}},
        WalkCase{"from the disk up to the stick", kStickOnHub, "disk", {"disk", "stick"}},
        WalkCase{"a removable device is asked alone", kStickOnHub, "stick", {"stick"}},
        WalkCase{"never the hub even when the stick is all it carries",
                 {{"root hub", nullptr, false},
                  {"hub", "root hub", true},
                  {"stick", "hub", true},
                  {"disk", "stick", false}},
                 "disk",
                 {"disk", "stick"}},
        WalkCase{"a stick on the root hub beside a mouse",
                 {{"controller", nullptr, false},
                  {"root hub", "controller", false},
                  {"mouse", "root hub", true},
                  {"stick", "root hub", true},
                  {"disk", "stick", false}},
                 "disk",
                 {"disk", "stick"}},
        WalkCase{"one slot of a card reader leaves the other",
                 {{"root hub", nullptr, false},
                  {"reader", "root hub", true},
                  {"slot 1", "reader", false},
                  {"slot 2", "reader", false}},
                 "slot 2",
                 {"slot 2"}},
        WalkCase{"a shared hub below the removable dock ends the climb",
                 {{"dock", nullptr, true},
                  {"dock hub", "dock", false},
                  {"bridge", "dock hub", false},
                  {"disk", "bridge", false},
                  {"keyboard", "dock hub", false}},
                 "disk",
                 {"disk"}},
        WalkCase{"a built-in disk has nothing removable above it",
                 {{"pci", nullptr, false}, {"sata", "pci", false}, {"disk", "sata", false}},
                 "disk",
                 {"disk"}},
        WalkCase{"the removable node seventh from the device",
                 Line(9, 2),
                 "n8",
                 {"n8", "n7", "n6", "n5", "n4", "n3", "n2"}},
        WalkCase{"the removable node beyond seven", Line(9, 1), "n8", {"n8"}},
        WalkCase{"an unreadable status is not removable",
                 kStickOnHub,
                 "volume",
                 {"volume"},
                 "CM_Get_DevNode_Status"},
        WalkCase{"unreadable children may hide another device",
                 kStickOnHub,
                 "volume",
                 {"volume"},
                 "CM_Get_Child"},
        WalkCase{"an unreadable sibling may be another device",
                 kStickOnHub,
                 "volume",
                 {"volume"},
                 "CM_Get_Sibling"}),
    named_case::Name());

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

// With a second volume on it the disk has another child, so the first volume's eject is asked
// of that volume alone, and its refusal moves the search on to the second volume.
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
    EXPECT_EQ(os.ejectRequests, (std::vector<DEVINST>{stick.volume, second}));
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

TEST_F(PnpTest, ResolvesTheDiskWithTheWantedNumberToItsDevice) {
    os.AddUsbStick(L'E', 2);
    const SimUsbStick wanted = os.AddUsbStick(L'F', 5);
    DiskDevice disk;
    std::wstring error = L"stale";
    ASSERT_TRUE(ResolveDiskDevice(os, 5, disk, error));
    EXPECT_EQ(error, L"");
    EXPECT_EQ(disk.number, 5u);
    EXPECT_EQ(disk.instanceId, os.devNodes[wanted.disk].instanceId);
    EXPECT_EQ(disk.displayName, L"Sim Stick USB Device");
    EXPECT_TRUE(os.ejectRequests.empty());
}

TEST_F(PnpTest, EjectsTheDiskFoundByItsInstanceId) {
    os.AddUsbStick(L'E', 2);
    const SimUsbStick wanted = os.AddUsbStick(L'F', 5);
    DiskDevice disk;
    std::wstring error = L"stale";
    ASSERT_TRUE(ResolveDiskDevice(os, 5, disk, error));
    EXPECT_EQ(PnpEjectDiskDevice(os, disk, error), DiskEjectResult::Ejected);
    EXPECT_EQ(error, L"");
    EXPECT_EQ(os.ejectRequests, std::vector<DEVINST>{wanted.disk});
    EXPECT_EQ(os.drives.count(L'F'), 0u);
    EXPECT_EQ(os.drives.count(L'E'), 1u);
}

TEST_F(PnpTest, ADiskNumberNobodyHasIsReported) {
    os.AddUsbStick(L'E', 2);
    DiskDevice disk;
    std::wstring error;
    EXPECT_FALSE(ResolveDiskDevice(os, 3, disk, error));
    EXPECT_EQ(error, L"No matching disk device node was found for disk number 3.");
    EXPECT_EQ(disk.instanceId, L"");
    EXPECT_TRUE(os.ejectRequests.empty());
}

TEST_F(PnpTest, ADiskWhoseInstanceIdCannotBeReadIsNotResolved) {
    os.AddUsbStick(L'E', 2);
    os.FailAlways("CM_Get_Device_IDW", 0);
    DiskDevice disk;
    std::wstring error;
    EXPECT_FALSE(ResolveDiskDevice(os, 2, disk, error));
    EXPECT_EQ(error, L"CM_Get_Device_ID failed for Sim Stick USB Device (CONFIGRET 19).");
    EXPECT_EQ(disk.instanceId, L"");
}

TEST_F(PnpTest, AnUnreadableDiskInterfaceIsSkippedWhileResolving) {
    const DEVINST other = os.AddDevNode(0);
    os.AddDiskInterface(other, L"\\\\?\\scsi#disk#locked", 2).openable = false;
    const SimUsbStick stick = os.AddUsbStick(L'E', 2);
    DiskDevice disk;
    std::wstring error;
    ASSERT_TRUE(ResolveDiskDevice(os, 2, disk, error));
    EXPECT_EQ(disk.instanceId, os.devNodes[stick.disk].instanceId);
}

TEST_F(PnpTest, ARefusedDiskEjectGivesTheReasonOfTheLastNodeTried) {
    const SimUsbStick stick = os.AddUsbStick(L'E', 2);
    Refuse(stick.disk, PNP_VetoOutstandingOpen, L"\\Device\\HarddiskVolume9");
    Refuse(stick.usb, PNP_VetoOutstandingOpen, L"\\Device\\HarddiskVolume9");
    DiskDevice disk;
    std::wstring error;
    ASSERT_TRUE(ResolveDiskDevice(os, 2, disk, error));
    EXPECT_EQ(PnpEjectDiskDevice(os, disk, error), DiskEjectResult::Failed);
    EXPECT_EQ(os.ejectRequests, (std::vector<DEVINST>{stick.disk, stick.usb}));
    EXPECT_EQ(error, L"CM_Request_Device_Eject failed for Sim Stick USB Device (CONFIGRET 23, "
                     L"veto: Outstanding open handle: \\Device\\HarddiskVolume9).");
}

// Between the start of a run and its end the disk may go, and its number pass to the next disk
// that comes: the eject finds the disk by its instance ID alone, and one that is gone counts as
// ejected, with nothing asked of any device.
struct GoneDiskCase {
    const char* name;
    std::function<void(FakeOs&, const SimUsbStick&)> meanwhile;
};
YK_PRINT_CASE_BY_NAME(GoneDiskCase)

class GoneDiskTest : public PnpTest, public ::testing::WithParamInterface<GoneDiskCase> {};

TEST_P(GoneDiskTest, IsAlreadyEjectedAndNoOtherDeviceIsAsked) {
    const SimUsbStick stick = os.AddUsbStick(L'E', 1);
    DiskDevice disk;
    std::wstring error;
    ASSERT_TRUE(ResolveDiskDevice(os, 1, disk, error));
    GetParam().meanwhile(os, stick);
    const std::map<DEVINST, SimDevNode> before = os.devNodes;
    const std::size_t asked = os.ejectRequests.size();

    error = L"stale";
    EXPECT_EQ(PnpEjectDiskDevice(os, disk, error), DiskEjectResult::AlreadyGone);
    EXPECT_EQ(error, L"");
    EXPECT_EQ(os.ejectRequests.size(), asked);
    EXPECT_EQ(os.devNodes.size(), before.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoneDiskTest,
    ::testing::Values(
        GoneDiskCase{"taken by the eject of its volume",
                     [](FakeOs& os, const SimUsbStick& stick) {
                         // The volume and the disk refuse; the USB device above them goes.
                         os.devNodes[stick.volume].ejectResult = CR_REMOVE_VETOED;
                         os.devNodes[stick.disk].ejectResult = CR_REMOVE_VETOED;
                         std::wstring error;
                         ASSERT_TRUE(PnpEjectVolumeDevice(os, L"E:", error));
                     }},
        GoneDiskCase{"pulled out",
                     [](FakeOs& os, const SimUsbStick& stick) { os.UnplugDevice(stick.usb); }},
        GoneDiskCase{"its number taken by another stick",
                     [](FakeOs& os, const SimUsbStick& stick) {
                         os.UnplugDevice(stick.usb);
                         os.AddUsbStick(L'F', 1);
                     }},
        GoneDiskCase{"its number taken by a disk without a letter",
                     [](FakeOs& os, const SimUsbStick& stick) {
                         os.UnplugDevice(stick.usb);
                         const DEVINST other = os.AddDevNode(0, L"Other Disk", L"Disk drive");
                         os.devNodes[other].status = DN_REMOVABLE;
                         os.AddDiskInterface(other, L"\\\\?\\usbstor#disk&ven_other#9", 1);
                     }}),
    named_case::Name());

TEST_F(PnpTest, ADiskThatCannotBeLookedForIsAFailureNotAnEject) {
    const SimUsbStick stick = os.AddUsbStick(L'E', 1);
    DiskDevice disk;
    std::wstring error;
    ASSERT_TRUE(ResolveDiskDevice(os, 1, disk, error));
    os.FailNth("CM_Locate_DevNodeW", 1, 0);
    EXPECT_EQ(PnpEjectDiskDevice(os, disk, error), DiskEjectResult::Failed);
    EXPECT_EQ(error, L"CM_Locate_DevNode failed for Sim Stick USB Device (CONFIGRET 19).");
    EXPECT_TRUE(os.ejectRequests.empty());
    EXPECT_EQ(os.devNodes.count(stick.disk), 1u);
}

// An empty ID would locate the root of the whole tree.
TEST_F(PnpTest, ADiskWithoutAnInstanceIdIsNeverLookedFor) {
    os.AddUsbStick(L'E', 1);
    std::wstring error;
    EXPECT_EQ(PnpEjectDiskDevice(os, DiskDevice{1, L"", L"Disk"}, error), DiskEjectResult::Failed);
    EXPECT_EQ(error, L"The disk's device instance ID is unknown.");
    EXPECT_EQ(os.CountCalls("CM_Locate_DevNodeW"), 0);
    EXPECT_TRUE(os.ejectRequests.empty());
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
    DiskDevice disk;
    ASSERT_TRUE(ResolveDiskDevice(os, 2, disk, error));
    EXPECT_EQ(disk.displayName, c.diskName);
    EXPECT_EQ(PnpEjectDiskDevice(os, disk, error), DiskEjectResult::Failed);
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

    // The disk lookup asks for F:'s disk, so that it goes past E:'s interface.
    FakeOs disks;
    Arrange(disks);
    DiskDevice disk;
    EXPECT_FALSE(ResolveDiskDevice(disks, 3, disk, error));
    EXPECT_EQ(error, GetParam().diskError);
    EXPECT_EQ(disk.instanceId, L"");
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
