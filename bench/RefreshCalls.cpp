// bench_refresh_calls: the system calls one silent refresh makes when nothing changed, on
// simulated machines with 1, 4 and 24 drive letters of mixed kinds, against the least the
// drive-discovery algorithm needs for that machine.
//
// The least is worked out here from the algorithm, letter by letter, not from the code under
// measure: one GetLogicalDrives for the mask; per present letter one GetDriveTypeW; for a fixed
// disk the bus query (open the volume, and only when that worked the property query and the
// close); for a candidate that is still in (removable, or fixed on USB) the readiness test
// (error mode set, volume information read, error mode restored). Nothing else.
//
// Prints one line per machine: "refresh LETTERS MEASURED MINIMUM", then the measured calls by
// name as "calls LETTERS NAME COUNT".
#include "app/MainFrm.h"
#include "sim/FakeOs.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// One kind of drive letter, as the machine presents it.
struct Kind {
    const char* name;
    UINT type;
    DWORD busType = 0;     // what the property query reports
    DWORD replyBytes = 40; // below 40 the reply is not trusted
    bool openable = true;  // the volume device can be opened for the query
    bool ready = true;     // the volume information can be read
};

const std::vector<Kind> kKinds = {
    {"fixed SATA system disk", DRIVE_FIXED, 11},
    {"USB stick", DRIVE_REMOVABLE, 7},
    {"DVD drive", DRIVE_CDROM},
    {"USB hard disk", DRIVE_FIXED, 7},
    {"empty card-reader slot", DRIVE_REMOVABLE, 7, 40, true, false},
    {"network share", DRIVE_REMOTE},
    {"fixed NVMe disk", DRIVE_FIXED, 17},
    {"RAM disk", DRIVE_RAMDISK},
    {"fixed disk that refuses the open", DRIVE_FIXED, 7, 40, false},
    {"fixed disk with a short reply", DRIVE_FIXED, 7, 24},
    {"USB disk without media", DRIVE_FIXED, 7, 40, true, false},
    {"floppy drive, empty", DRIVE_REMOVABLE, 0, 40, true, false},
};

// The calls the algorithm needs for one letter of this kind.
int LeastCalls(const Kind& kind) {
    int calls = 1; // GetDriveTypeW
    if (kind.type != DRIVE_REMOVABLE && kind.type != DRIVE_FIXED)
        return calls;
    if (kind.type == DRIVE_FIXED) {
        calls += 1; // CreateFileW on the volume
        if (!kind.openable)
            return calls;
        calls += 2; // DeviceIoControl, CloseHandle
        const bool usb = kind.replyBytes >= 40 && kind.busType == 7;
        if (!usb)
            return calls;
    }
    return calls + 3; // SetErrorMode, GetVolumeInformationW, SetErrorMode
}

struct Machine {
    std::vector<std::pair<wchar_t, const Kind*>> letters;
};

Machine OneLetter() {
    return {{{L'C', &kKinds[0]}}};
}

Machine FourLetters() {
    return {{{L'C', &kKinds[0]}, {L'D', &kKinds[2]}, {L'E', &kKinds[1]}, {L'F', &kKinds[3]}}};
}

// C: to Z:, every kind in turn.
Machine TwentyFourLetters() {
    Machine m;
    for (int i = 0; i < 24; ++i)
        m.letters.emplace_back(static_cast<wchar_t>(L'C' + i), &kKinds[i % kKinds.size()]);
    return m;
}

void SetUp(FakeOs& os, const Machine& machine) {
    for (const auto& [letter, kind] : machine.letters) {
        SimDrive& drive = os.AddDrive(letter, kind->type);
        drive.busType = kind->busType;
        drive.propertyReplyBytes = kind->replyBytes;
        drive.openable = kind->openable;
        drive.ready = kind->ready;
    }
}

void Measure(const Machine& machine) {
    FakeOs os;
    SetUp(os, machine);
    TApplication app;
    TForm1 form(os, app);
    form.DoCreate(); // the first, full refresh
    os.calls.clear();
    form.RefreshDrives(true); // nothing changed since
    int least = 1;            // GetLogicalDrives
    for (const auto& entry : machine.letters)
        least += LeastCalls(*entry.second);
    std::printf("refresh %zu %zu %d\n", machine.letters.size(), os.calls.size(), least);
    std::map<std::string, int> byName;
    for (const SimCall& call : os.calls)
        ++byName[call.function];
    for (const auto& [name, count] : byName)
        std::printf("calls %zu %s %d\n", machine.letters.size(), name.c_str(), count);
}

} // namespace

int main() {
    for (const Machine& machine : {OneLetter(), FourLetters(), TwentyFourLetters()})
        Measure(machine);
    return 0;
}
