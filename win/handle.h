// One owner of a HANDLE that CloseHandle closes, which closes it when it goes: the
// handle cannot leak on an early return. Moved, never copied; no exceptions. Both
// failure values of the system's calls, nullptr and INVALID_HANDLE_VALUE, are "none".
#pragma once

#include <windows.h>

class owned_handle {
 public:
  owned_handle() = default;
  explicit owned_handle(HANDLE handle) : handle_(handle) {}
  owned_handle(owned_handle&& other) noexcept : handle_(other.release()) {}
  owned_handle& operator=(owned_handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  owned_handle(const owned_handle&) = delete;
  owned_handle& operator=(const owned_handle&) = delete;
  ~owned_handle() { reset(); }

  // Whether a handle is held.
  explicit operator bool() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Hands the handle on to a caller that closes it itself; none is held afterwards.
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  // Closes the handle held, if any, and holds handle instead.
  void reset(HANDLE handle = nullptr) {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};
