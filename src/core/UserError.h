// The error the program raises itself where the user is to be told exactly what went wrong (a
// settings file that cannot be read or written, the roaming folder that cannot be found): it
// carries the text the user is shown, which the application's handler puts in its message box.
#pragma once

#include <exception>
#include <string>
#include <utility>

class EUiError : public std::exception {
  public:
    explicit EUiError(std::wstring message) : message_(std::move(message)) {}
    const std::wstring& Message() const { return message_; }
    const char* what() const noexcept override { return "error with a message for the user"; }

  private:
    std::wstring message_;
};
