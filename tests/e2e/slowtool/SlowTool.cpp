// A stand-in for a system tool that takes its time, for the end-to-end test of a window that
// must go on answering while a force eject waits for a tool. tests/e2e/standins.sh copies it into
// the prefix's system folder as manage-bde.exe (Wine has no manage-bde of its own), so the force
// eject's BitLocker check waits for it: it works for fifteen seconds, says it is done and exits 0,
// which reads as a volume BitLocker is not busy with. Test code only.
#include <windows.h>

#include <string>

int wmain() {
    constexpr DWORD kWorkMs = 15000;
    Sleep(kWorkMs);
    const std::string line = "slow tool: done\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    return 0;
}
