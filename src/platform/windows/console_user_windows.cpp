/*
 * Finds the string SID of the user signed in at the active console session. It takes that
 * session's user token, reads the token's user in two calls (size first, then data), and converts
 * the SID to text. Any failure yields none, and small wrappers close the token and free the
 * system's string on every return.
 */
#include <windows.h>

#include <sddl.h>
#include <wtsapi32.h>

#include <vector>

#include "platform/console_user.h"
#include "platform/windows/wide_text.h"

namespace norvale {

namespace {

/// The console user's token, closed when done.
class TokenHandle {
 public:
  explicit TokenHandle(HANDLE handle) : handle_(handle) {}
  ~TokenHandle() { CloseHandle(handle_); }
  TokenHandle(const TokenHandle&) = delete;
  TokenHandle& operator=(const TokenHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

/// A string the system allocated with LocalAlloc.
class LocalString {
 public:
  LocalString() = default;
  ~LocalString() {
    if (text_ != nullptr) LocalFree(text_);
  }
  LocalString(const LocalString&) = delete;
  LocalString& operator=(const LocalString&) = delete;
  wchar_t** out() { return &text_; }
  const wchar_t* get() const { return text_; }

 private:
  wchar_t* text_ = nullptr;
};

}  // namespace

std::optional<std::string> console_user_sid() {
  const DWORD session = WTSGetActiveConsoleSessionId();
  // 0xFFFFFFFF is returned when no session is attached to the console.
  if (session == 0xFFFFFFFF) return std::nullopt;

  HANDLE raw_token = nullptr;
  if (!WTSQueryUserToken(session, &raw_token) || raw_token == nullptr ||
      raw_token == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  const TokenHandle token(raw_token);

  DWORD needed = 0;
  // This call only learns the size, so its failure is expected.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return std::nullopt;
  // TOKEN_USER holds pointers, so the buffer must be aligned for them.
  std::vector<void*> buffer((needed + sizeof(void*) - 1) / sizeof(void*));
  // For example, needed = 44 on a 64-bit build gives (44 + 7) / 8 = 6 pointers, 48 bytes.
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) {
    return std::nullopt;
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  if (user->User.Sid == nullptr) return std::nullopt;

  LocalString text;
  if (!ConvertSidToStringSidW(user->User.Sid, text.out()) || text.get() == nullptr) {
    return std::nullopt;
  }
  return from_wide(text.get());
}

}  // namespace norvale
