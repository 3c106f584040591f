#include "ui/Memo.h"

std::wstring TMemo::Text() const {
    std::wstring text;
    for (const auto& line : lines_) {
        text += line;
        text += L"\r\n";
    }
    return text;
}

int TMemo::TextLength() const {
    std::size_t length = 0;
    for (const auto& line : lines_)
        length += line.size() + 2;
    return static_cast<int>(length);
}

void TMemo::SetText(const std::wstring& text) {
    lines_.clear();
    std::wstring line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            lines_.push_back(line);
            line.clear();
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines_.push_back(line);
    selStart_ = 0;
    lastChangeAppend_ = false;
    Changed(Aspect::Text);
}

void TMemo::Clear() {
    lines_.clear();
    selStart_ = 0;
    lastChangeAppend_ = false;
    Changed(Aspect::Text);
}

void TMemo::AddLine(const std::wstring& line) {
    lines_.push_back(line);
    lastChangeAppend_ = true;
    Changed(Aspect::Text);
    lastChangeAppend_ = false;
}

void TMemo::SetSelStart(int position) {
    const int length = TextLength();
    selStart_ = position < 0 ? 0 : (position > length ? length : position);
    Changed(Aspect::Selection);
}

void TMemo::Perform(UINT message, WPARAM wParam, LPARAM lParam) {
    performed_.emplace_back(message, selStart_);
    pendingMessage_ = message;
    pendingWParam_ = wParam;
    pendingLParam_ = lParam;
    Changed(Aspect::Message);
    pendingMessage_ = 0;
}
