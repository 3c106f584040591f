// The readers of a version resource on any block: the program's own version and the file
// description of a program that holds a drive. Neither reads outside the block, the version
// is four numbers or 0.0.0.0, and the description is trimmed text without a zero in it.
#include "FuzzSupport.h"
#include "app/MainFrm.h"
#include "core/DriveUsersDetail.h"

namespace {

bool IsVersionText(const std::wstring& text) {
    int dots = 0;
    std::size_t digits = 0;
    for (wchar_t c : text) {
        if (c == L'.') {
            if (digits == 0 || digits > 5)
                return false;
            ++dots;
            digits = 0;
        } else if (c >= L'0' && c <= L'9') {
            ++digits;
        } else {
            return false;
        }
    }
    return dots == 3 && digits > 0 && digits <= 5;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FakeOs os;
    os.rawVersionBlock = fuzz::Bytes(data, size);
    const std::wstring version = ReadFileVersion(os, os.moduleFileName);
    fuzz::Require(IsVersionText(version), "the version is not four numbers");

    const std::wstring description = drive_users::ReadFileDescription(os, L"E:\\Tools\\holder.exe");
    fuzz::Require(description.find(L'\0') == std::wstring::npos, "a zero in the description");
    fuzz::Require(description == TrimControl(description), "the description is not trimmed");
    fuzz::Require(description.size() * sizeof(WCHAR) <= size,
                  "a description longer than its block");
    fuzz::RequireClean(os);
    return 0;
}
