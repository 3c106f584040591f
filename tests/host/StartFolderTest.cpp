// The program leaves the folder it was started in for the system folder, so it never holds
// the drive it is asked to eject.
#include "core/StartFolder.h"
#include "sim/SimTest.h"

namespace {

class StartFolderTest : public SimTest {
  protected:
    void SetUp() override {
        os.AddRunningProcess(os.currentProcessId, os.moduleFileName);
        // Started from a console on the stick.
        os.currentDirectory = L"E:\\Photos";
        os.running[os.currentProcessId].currentFolder = os.currentDirectory;
    }
};

TEST_F(StartFolderTest, TheSystemFolderBecomesTheCurrentFolder) {
    EXPECT_TRUE(EnterSystemFolder(os));
    EXPECT_EQ(os.currentDirectory, L"C:\\Windows\\system32");
    EXPECT_EQ(os.running[os.currentProcessId].currentFolder, L"C:\\Windows\\system32")
        << "the handle table no longer shows a folder on E:";
}

TEST_F(StartFolderTest, ALongSystemFolderPathIsReadWhole) {
    os.systemDirectory = L"C:\\" + std::wstring(300, L'w');
    os.folders.insert(FakeOs::FileKey(os.systemDirectory));
    EXPECT_TRUE(EnterSystemFolder(os));
    EXPECT_EQ(os.currentDirectory, os.systemDirectory);
}

TEST_F(StartFolderTest, AFailureLeavesTheFolderAsItWas) {
    for (const char* function : {"GetSystemDirectoryW", "SetCurrentDirectoryW"}) {
        os.FailNth(function, 1, ERROR_ACCESS_DENIED);
        EXPECT_FALSE(EnterSystemFolder(os)) << function;
        EXPECT_EQ(os.currentDirectory, L"E:\\Photos") << function;
    }
}

} // namespace
