// A stand-in for the system's fsutil.exe, copied over the one in the end-to-end prefix's system
// folder for the test of a force eject whose drive letter goes away during its fsutil step.
// Wine's own fsutil knows no "volume dismount"; this one answers it by taking the drive letter
// away, as ykdrive's remove-drive does (under Wine every process of the prefix stops seeing the
// letter at once), and exits 0. Anything else it refuses with one line and exit code 1.
//
//   fsutil volume dismount X:\      removes X: with DefineDosDeviceW(DDD_REMOVE_DEFINITION)
//
// Wine runs a native fsutil.exe from its system folder only with the override
// WINEDLLOVERRIDES=...;fsutil.exe=native (tests/e2e/standins.sh sets it). Test code only.
#include <windows.h>

#include <string>

namespace {

void Say(const std::string& line) {
    const std::string text = "fsutil stand-in: " + line + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

bool Same(const wchar_t* given, const wchar_t* word) {
    return CompareStringOrdinal(given, -1, word, -1, TRUE) == CSTR_EQUAL;
}

// X: for X:\ or X: with X a letter A to Z in either case; empty for anything else.
std::wstring DriveName(const std::wstring& volume) {
    const bool rootForm = volume.size() == 3 && volume[2] == L'\\';
    if ((volume.size() != 2 && !rootForm) || volume[1] != L':')
        return L"";
    const wchar_t letter = volume[0];
    if (letter >= L'a' && letter <= L'z')
        return {static_cast<wchar_t>(letter - L'a' + L'A'), L':'};
    if (letter >= L'A' && letter <= L'Z')
        return {letter, L':'};
    return L"";
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring drive = argc == 4 && Same(argv[1], L"volume") && Same(argv[2], L"dismount")
                                   ? DriveName(argv[3])
                                   : L"";
    if (drive.empty()) {
        Say("only \"volume dismount X:\\\" is answered here");
        return 1;
    }
    if (!DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr)) {
        Say("DefineDosDeviceW failed with code " + std::to_string(GetLastError()));
        return 1;
    }
    return 0;
}
