// A multi-line text box. Its text is its lines, each ended by a line break.
#pragma once

#include "ui/Control.h"

#include <utility>
#include <vector>

class TMemo : public TControl {
  public:
    using TControl::TControl;
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }

    bool readOnly = false;
    bool scrollBars = false; // horizontal and vertical
    bool border = true;

    const std::vector<std::wstring>& Lines() const { return lines_; }
    // The whole text: every line followed by CR LF.
    std::wstring Text() const;
    // Replaces the text; it is split at CR LF, LF or CR.
    void SetText(const std::wstring& text);
    void Clear();
    // Appends one line at the end.
    void AddLine(const std::wstring& line);
    int TextLength() const;

    // The caret (selection start) in characters from the start of the text.
    int SelStart() const { return selStart_; }
    void SetSelStart(int position);

    // Sends a message to the native control; headless, it is only recorded.
    void Perform(UINT message, WPARAM wParam, LPARAM lParam);
    const std::vector<std::pair<UINT, int>>& Performed() const { return performed_; }

    // For the native half: the line just appended, so it can append instead of replacing;
    // and the message being performed.
    bool LastChangeWasAppend() const { return lastChangeAppend_; }
    UINT PendingMessage() const { return pendingMessage_; }
    WPARAM PendingWParam() const { return pendingWParam_; }
    LPARAM PendingLParam() const { return pendingLParam_; }

  private:
    std::vector<std::wstring> lines_;
    int selStart_ = 0;
    bool lastChangeAppend_ = false;
    std::vector<std::pair<UINT, int>> performed_; // message and the caret at that moment
    UINT pendingMessage_ = 0;
    WPARAM pendingWParam_ = 0;
    LPARAM pendingLParam_ = 0;
};
