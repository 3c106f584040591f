// Raw replies of the simulated machine: the bytes a fuzzer chose, handed back as the system
// would hand back a reply it made itself.
#include "sim/FakeOs.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr DWORD kErrorResourceTypeNotFound = 1813;
constexpr std::size_t kNodeHeaderBytes = 3 * sizeof(WORD); // length, value length, type
constexpr WORD kTextValue = 1;

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8. Offsets count from the start of the
// block.
std::size_t Align4(std::size_t offset) {
    return (offset + 3) & ~std::size_t{3};
}

// One node of a version resource, its bounds cut to its parent's.
struct VersionNode {
    std::size_t end = 0;
    std::wstring key;
    std::size_t valueAt = 0;
    std::size_t valueBytes = 0;
    UINT valueLength = 0; // characters for a text value, bytes otherwise
    std::size_t childrenAt = 0;
};

// Offsets count from the start of bytes, and limit is the parent's end. For a node at 0 with key
// "A", the header takes 6 bytes and the key with its terminator 4, so the value starts at
// Align4(10), which is 12. After false, node may be half filled.
bool ReadVersionNode(const BYTE* bytes, std::size_t begin, std::size_t limit, VersionNode& node) {
    if (begin + kNodeHeaderBytes > limit)
        return false;
    WORD length = 0;
    WORD valueLength = 0;
    WORD type = 0;
    std::memcpy(&length, bytes + begin, sizeof(WORD));
    std::memcpy(&valueLength, bytes + begin + 2, sizeof(WORD));
    std::memcpy(&type, bytes + begin + 4, sizeof(WORD));
    // A shorter length, zero included, would let FindVersionChild stay at the same offset for
    // ever.
    if (length < kNodeHeaderBytes)
        return false;
    node.end = std::min(limit, begin + length);
    node.key.clear();
    std::size_t at = begin + kNodeHeaderBytes;
    while (true) {
        if (at + sizeof(WCHAR) > node.end)
            return false;
        WCHAR c = 0;
        std::memcpy(&c, bytes + at, sizeof(WCHAR));
        at += sizeof(WCHAR);
        if (c == 0)
            break;
        node.key += c;
    }
    const std::size_t unit = type == kTextValue ? sizeof(WCHAR) : 1;
    // Rounding up may step past the node's end; the cut keeps the subtraction on the next line
    // from wrapping.
    node.valueAt = std::min(Align4(at), node.end);
    // A text value claiming 40 characters needs 80 bytes; with 30 left it is cut to 30 bytes, and
    // valueLength becomes 15.
    node.valueBytes = std::min<std::size_t>(valueLength * unit, node.end - node.valueAt);
    node.valueLength = static_cast<UINT>(node.valueBytes / unit);
    node.childrenAt = Align4(node.valueAt + node.valueBytes);
    return true;
}

bool FindVersionChild(const BYTE* bytes, const VersionNode& parent, const std::wstring& key,
                      VersionNode& child) {
    std::size_t at = parent.childrenAt;
    // A node without children may have childrenAt at or behind its end, and the loop then does not
    // run. A malformed child ends the search, because its length cannot be relied on to find the
    // next one.
    while (at < parent.end) {
        if (!ReadVersionNode(bytes, at, parent.end, child))
            return false;
        if (SameTextIgnoringCase(child.key, key))
            return true;
        at = Align4(child.end);
    }
    return false;
}

} // namespace

BOOL FakeOs::RawControlReply(const std::string& reply, LPVOID outBuffer, DWORD outBufferSize,
                             LPDWORD bytesReturned) {
    // A reply that is too long is cut to the buffer and reported with ERROR_MORE_DATA. Without a
    // buffer, only an empty reply succeeds.
    const std::size_t n =
        outBuffer == nullptr ? 0 : std::min<std::size_t>(reply.size(), outBufferSize);
    if (n > 0)
        std::memcpy(outBuffer, reply.data(), n);
    if (bytesReturned != nullptr)
        *bytesReturned = static_cast<DWORD>(n);
    return n == reply.size() ? TRUE : Fail(ERROR_MORE_DATA);
}

BOOL FakeOs::RawInterfaceDetail(PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                LPDWORD requiredSize) {
    constexpr std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    const std::string& path = rawInterfaceDetail->path;
    // The required size is reported as chosen and need not match the path; the check below uses
    // the path's real size.
    if (requiredSize != nullptr)
        *requiredSize = rawInterfaceDetail->required;
    if (detail == nullptr || detailSize < pathOffset + path.size())
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(reinterpret_cast<BYTE*>(detail) + pathOffset, path.data(), path.size());
    return TRUE;
}

// The result points into the caller's block, so it is valid only as long as the block is. The
// block must hold at least as many bytes as rawVersionBlock.
BOOL FakeOs::QueryRawVersionBlock(LPCVOID block, const std::wstring& subBlock, LPVOID* buffer,
                                  UINT* length) {
    const auto* bytes = static_cast<const BYTE*>(block);
    VersionNode node;
    if (!ReadVersionNode(bytes, 0, rawVersionBlock->size(), node))
        return Fail(kErrorResourceTypeNotFound);
    std::size_t from = 0;
    while (from < subBlock.size()) {
        // The last key has no backslash after it, so the cut falls back to the end. "\A\B" gives
        // an empty piece, which is skipped, then A, then B; "\" alone yields the root's own value.
        const std::size_t cut = std::min(subBlock.find(L'\\', from), subBlock.size());
        const std::wstring key = subBlock.substr(from, cut - from);
        from = cut + 1;
        if (key.empty())
            continue;
        VersionNode child;
        if (!FindVersionChild(bytes, node, key, child))
            return Fail(kErrorResourceTypeNotFound);
        node = child;
    }
    *buffer = const_cast<BYTE*>(bytes + node.valueAt);
    *length = node.valueLength;
    return TRUE;
}
