// The BitLocker report's keyword test on any output of manage-bde, written in any number of
// pieces: the report comes back trimmed, and whether it counts as busy depends neither on the
// letter case nor on the pieces; a report with a busy phrase in it is always busy.
#include "FuzzSupport.h"
#include "core/SystemBlockersHelper.h"

#include <vector>

namespace {

struct Verdict {
    bool ran = false;
    bool busy = false;
    std::wstring text;
};

// Runs the test with manage-bde printing `output` in pieces of `piece` bytes.
Verdict Ask(const std::string& output, std::size_t piece) {
    FakeOs os;
    std::vector<FakeOs::SimChunk> chunks;
    for (std::size_t at = 0; at < output.size(); at += piece)
        chunks.push_back({at % 3 == 1, output.substr(at, piece)});
    os.onCall = [&](const SimCall& call) {
        if (call.function == "CreateProcessW")
            os.AddProgram(call.argument, 0).output = chunks;
    };
    Verdict verdict;
    verdict.ran = IsBitLockerBusy(os, L"E:", verdict.busy, verdict.text);
    fuzz::RequireClean(os);
    return verdict;
}

std::string SwapAsciiCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The output as the simulated machine's code page reads it: each byte one character.
std::wstring Latin1(const std::string& bytes) {
    std::wstring text;
    for (char b : bytes)
        text += static_cast<wchar_t>(static_cast<unsigned char>(b));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 16384)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string output = fuzz::Bytes(data + 1, size - 1);
    const Verdict whole = Ask(output, output.size() + 1);
    fuzz::Require(whole.ran, "manage-bde ran and ended with 0, yet the test failed");
    fuzz::Require(whole.text == TrimControl(Latin1(output)),
                  "the report is not the trimmed output");

    const Verdict pieces = Ask(output, piece);
    fuzz::Require(pieces.busy == whole.busy && pieces.text == whole.text,
                  "the verdict depends on how the output was written");
    fuzz::Require(Ask(SwapAsciiCase(output), piece).busy == whole.busy,
                  "the verdict depends on the letter case");
    fuzz::Require(
        Ask(output + "\r\n    Conversion Status:    Encryption in Progress\r\n", piece).busy,
        "a report with a busy phrase in it was not busy");
    return 0;
}
