// The simulated machine's files are as strict as Windows, so a test that passes against them
// relies on no kindness the real system lacks.
#include "sim/SimTest.h"

namespace {

// The tests put files on the simulated machine directly, through PutFile or its files and folders
// maps, and then act on them through the Win32-shaped calls of os. Most check the result together
// with the last error, and after a refusal some also read the bytes back to show that nothing was
// changed. The tables and fixtures cover share modes, files held by another process, the read-only
// attribute, names already taken, a full disk and the roaming folder.
constexpr DWORD kDelete = 0x00010000u; // DELETE
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class SimFilesTest : public SimTest {
  protected:
    // Hands back whatever CreateFileW gives, INVALID_HANDLE_VALUE included, so the caller checks
    // it and closes a good handle. With the default disposition the file must have been put there
    // first.
    HANDLE Open(const std::wstring& name, DWORD access, DWORD share,
                DWORD disposition = OPEN_EXISTING) {
        return os.CreateFileW(name.c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    const std::wstring path = L"C:\\Users\\sim\\a.ini";
    const std::wstring other = L"C:\\Users\\sim\\b.ini";
};

struct ShareCase {
    const char* name;
    // Sharing is judged both ways: the held share mode must allow the new access, and the new
    // share mode must allow the held access.
    DWORD heldAccess, heldShare; // the handle already open
    DWORD access, share;         // the second open
    DWORD error;                 // 0: it opens
};

class SimShareTest : public SimFilesTest, public ::testing::WithParamInterface<ShareCase> {};

// The last open repeats the second one exactly. Its success shows that an earlier refusal came
// from the held handle and that closing that handle lifts it.
TEST_P(SimShareTest, ASecondOpenRespectsTheFirst) {
    const ShareCase& c = GetParam();
    os.PutFile(path, "x");
    HANDLE held = Open(path, c.heldAccess, c.heldShare);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE second = Open(path, c.access, c.share);
    if (c.error == 0) {
        EXPECT_NE(second, INVALID_HANDLE_VALUE);
        os.CloseHandle(second);
    } else {
        EXPECT_EQ(second, INVALID_HANDLE_VALUE);
        EXPECT_EQ(os.GetLastError(), c.error);
    }
    os.CloseHandle(held);
    // Once the first handle is gone, anything goes.
    HANDLE after = Open(path, c.access, c.share);
    EXPECT_NE(after, INVALID_HANDLE_VALUE);
    os.CloseHandle(after);
}

// In the third case the holder shares everything, yet the new open is refused: it shares reading
// only, while the holder already has write access.
INSTANTIATE_TEST_SUITE_P(
    Modes, SimShareTest,
    ::testing::Values(ShareCase{"ReadersSharingReads", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ,
                                FILE_SHARE_READ, 0},
                      ShareCase{"ReaderRefusesAWriter", GENERIC_READ, FILE_SHARE_READ,
                                GENERIC_WRITE, kShareAll, ERROR_SHARING_VIOLATION},
                      ShareCase{"AWriterNeedsTheNewOpenToShareWriting", GENERIC_WRITE, kShareAll,
                                GENERIC_READ, FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
                      ShareCase{"ExclusiveRefusesAReader", GENERIC_WRITE, 0, GENERIC_READ,
                                kShareAll, ERROR_SHARING_VIOLATION},
                      ShareCase{"DeleteNeedsShareDelete", GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, kDelete, kShareAll,
                                ERROR_SHARING_VIOLATION},
                      ShareCase{"EverythingShared", GENERIC_READ | GENERIC_WRITE, kShareAll,
                                GENERIC_READ | GENERIC_WRITE | kDelete, kShareAll, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Replacing and deleting both need the target to be shared for deletion, which this holder does
// not grant, so the two calls fail with the same error.
TEST_F(SimFilesTest, AFileAnotherProcessHoldsIsNotReplacedOrDeleted) {
    os.PutFile(path, "old");
    os.PutFile(other, "new");
    os.AddRunningProcess(7100, L"C:\\scan.exe");
    os.Hold(7100, "file", FakeOs::NtPathOf(path)); // reads, shares reading and writing
    EXPECT_FALSE(os.MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(os.GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(os.DeleteFileW(path.c_str()));
    EXPECT_EQ(os.GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(os.FileBytes(path), "old");

    // Ending the process is enough to release its hold. The same move then succeeds, which ties
    // the refusals above to the holder.
    os.running[7100].running = false;
    EXPECT_TRUE(os.MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(os.FileBytes(path), "new");
}

// Here the open handle is on the source of the move, not on its target. Share mode 0 grants nobody
// the delete access that a rename needs.
TEST_F(SimFilesTest, AFileBeingWrittenCannotBeMoved) {
    os.PutFile(other, "new");
    HANDLE writing = Open(other, GENERIC_WRITE, 0);
    ASSERT_NE(writing, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(os.MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(os.GetLastError(), ERROR_SHARING_VIOLATION);
    os.CloseHandle(writing);
    EXPECT_TRUE(os.MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
}

TEST_F(SimFilesTest, AReadOnlyFileRefusesWritingReplacingAndDeleting) {
    os.PutFile(path, "old");
    // The maps of files and folders are indexed by FileKey, not by the path as written.
    os.files[FakeOs::FileKey(path)].readOnly = true;
    os.PutFile(other, "new");
    EXPECT_EQ(os.GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_READONLY);
    // CREATE_ALWAYS would empty the file, so the refusal must come before the truncation. The
    // later check for "old" would catch a wrong order.
    for (DWORD disposition :
         {static_cast<DWORD>(OPEN_EXISTING), static_cast<DWORD>(CREATE_ALWAYS)}) {
        EXPECT_EQ(Open(path, GENERIC_WRITE, kShareAll, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(os.GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_FALSE(os.MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(os.GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(os.DeleteFileW(path.c_str()));
    EXPECT_EQ(os.GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(os.FileBytes(path), "old");
    HANDLE read = Open(path, GENERIC_READ, FILE_SHARE_READ);
    EXPECT_NE(read, INVALID_HANDLE_VALUE) << "reading it is fine";
    os.CloseHandle(read);
}

TEST_F(SimFilesTest, ANewFileNeverTakesAnExistingName) {
    os.PutFile(path, "old");
    // The second name belongs to a folder, not a file, and CREATE_NEW must report it with the same
    // error.
    os.folders.insert(FakeOs::FileKey(other));
    for (const std::wstring& name : {path, other}) {
        EXPECT_EQ(Open(name, GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
        EXPECT_EQ(os.GetLastError(), ERROR_FILE_EXISTS);
    }
    EXPECT_EQ(os.FileBytes(path), "old");
}

// Free space is followed through each step: 4 + 10 from the truncated file = 14. Of the 20 bytes
// offered 14 are written and 0 stay free, and deleting the file gives the 14 back. A failed write
// can therefore still have stored bytes, and the count tells how many.
TEST_F(SimFilesTest, AFullDiskTakesWhatFitsAndRefusesTheRest) {
    os.PutFile(path, "0123456789");
    os.diskFreeBytes = 4;
    HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS); // gives 10 bytes back
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(os.diskFreeBytes, 14u);
    const std::string bytes(20, 'y');
    // Starts at a value no correct write could give, so the check proves the count was set on
    // failure too.
    DWORD written = 99;
    EXPECT_FALSE(os.WriteFile(file, bytes.data(), 20, &written, nullptr));
    EXPECT_EQ(os.GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 14u);
    EXPECT_EQ(os.diskFreeBytes, 0u);
    os.CloseHandle(file);
    EXPECT_TRUE(os.DeleteFileW(path.c_str()));
    EXPECT_EQ(os.diskFreeBytes, 14u);
}

TEST_F(SimFilesTest, TheRoamingFolderIsOnlyFoundWhenItExists) {
    wchar_t found[MAX_PATH] = {};
    EXPECT_EQ(os.SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, found), S_OK);
    EXPECT_EQ(std::wstring(found), os.appDataFolder);
    os.folders.erase(FakeOs::FileKey(os.appDataFolder));
    EXPECT_TRUE(FAILED(os.SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, found)));
    // The failed call must also clear the buffer, which still held the folder from the first call.
    EXPECT_EQ(std::wstring(found), L"");
}

} // namespace
