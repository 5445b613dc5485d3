// Does toward the helper what the GUI does, and nothing more: holds the liveness lock, writes the
// ownership marker, sets the user's proxy values and listens on the proxy's loopback port. Used
// by the end-to-end tests and by hand; see tools/README.md for the commands.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h must come before windows.h.
#include <sddl.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Opened under HKEY_CURRENT_USER, so the values land under whichever user this process runs as.
constexpr wchar_t kInternetSettings[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

/// Command-line options: "--name value" pairs and bare "--flag"s.
struct Options {
  // Bare flags map to an empty string, so has tells them apart from options that were never given.
  std::map<std::wstring, std::wstring> values;

  std::optional<std::wstring> get(const std::wstring& name) const {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  bool has(const std::wstring& name) const { return values.count(name) != 0; }
};

// The only names parse_options treats as taking no value; any other "--" name takes the following
// argument as its value.
const std::vector<std::wstring> kFlags = {L"--no-pid",    L"--no-lock",
                                          L"--no-listen", L"--no-marker",
                                          L"--no-proxy",  L"--clear-auto-config-url"};

bool is_flag(const std::wstring& name) {
  for (const auto& flag : kFlags) {
    if (flag == name) return true;
  }
  return false;
}

std::optional<Options> parse_options(int argc, wchar_t** argv, int first) {
  Options options;
  for (int i = first; i < argc; ++i) {
    const std::wstring name = argv[i];
    // An argument that does not start with "--", or a valued option with nothing after it, fails
    // the whole parse, and wmain then prints usage. A repeated option keeps its last value.
    if (name.rfind(L"--", 0) != 0) return std::nullopt;
    if (is_flag(name)) {
      options.values[name] = L"";
    } else if (i + 1 < argc) {
      options.values[name] = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call measures the UTF-8 length and the second fills the buffer. The input length is
  // passed explicitly, so no terminating NUL is converted. Empty text returns early because its
  // conversion size would be 0.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// Always returns 1, so a caller can report the error and return the exit code in one step.
int fail(const char* what, DWORD code) {
  std::fprintf(stderr, "norvale-gui-sim: %s failed (error %lu)\n", what,
               static_cast<unsigned long>(code));
  return 1;
}

/// The SID text of the user this program runs as: the console user when started in the session.
std::optional<std::wstring> own_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  // 512 bytes for the TOKEN_USER result; if it needs more, GetTokenInformation fails and the SID
  // is treated as unknown.
  std::vector<unsigned char> buffer(512);
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), &size);
  CloseHandle(token);
  if (!ok) return std::nullopt;
  wchar_t* text = nullptr;
  // The string is allocated by the system, hence the LocalFree after copying it.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return std::nullopt;
  }
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

/// Set by --program-data: the folder to use instead of %ProgramData%, for a helper that sees
/// another value (Wine gives services C:\users\Public).
std::optional<std::wstring> program_data_override;

std::optional<std::wstring> data_directory() {
  if (program_data_override) return *program_data_override + L"\\Norvale";
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"ProgramData", buffer, MAX_PATH);
  // Zero means the variable is unset or could not be read. A length at or above MAX_PATH is the
  // size the value would need, so it did not fit.
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  return std::wstring(buffer, length) + L"\\Norvale";
}

std::wstring utc_now_text() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  wchar_t text[64];
  // Zero padding to fixed widths gives every stamp the same length, in UTC with milliseconds and a
  // Z suffix.
  std::swprintf(text, 64, L"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

std::string json_string(const std::wstring& text) {
  std::string out = "\"";
  for (const char c : to_utf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

/// Writes proxy_owner.json as the GUI does; every field can be chosen, "now" is the default set_at.
int write_marker(const Options& options, const std::wstring& default_proxy_server) {
  const auto directory = data_directory();
  if (!directory) return fail("reading ProgramData", ERROR_ENVVAR_NOT_FOUND);
  // The result is ignored: an existing folder is fine, and any other problem shows up as the file
  // creation failure below.
  CreateDirectoryW(directory->c_str(), nullptr);
  const std::wstring host = options.get(L"--host").value_or(L"127.0.0.1");
  const std::wstring port = options.get(L"--port").value_or(L"17890");
  std::wstring set_at = options.get(L"--set-at").value_or(L"now");
  if (set_at == L"now") set_at = utc_now_text();
  // schema_version, port and pid are inserted as raw text without quotes, so a test can put any
  // token there; host, proxy_server and set_at are escaped JSON strings.
  std::string json =
      "{\"schema_version\": " + to_utf8(options.get(L"--marker-version").value_or(L"2")) +
      ", \"host\": " + json_string(host) + ", \"port\": " + to_utf8(port) + ", \"proxy_server\": " +
      json_string(options.get(L"--proxy-server").value_or(default_proxy_server)) +
      ", \"set_at\": " + json_string(set_at);
  // --no-pid leaves the field out entirely; otherwise --pid overrides the default, which is this
  // process's own ID.
  if (!options.has(L"--no-pid")) {
    json += ", \"pid\": " +
            to_utf8(options.get(L"--pid").value_or(std::to_wstring(GetCurrentProcessId())));
  }
  json += "}\n";
  const std::wstring path = *directory + L"\\proxy_owner.json";
  // CREATE_ALWAYS replaces any existing marker, and share mode 0 keeps every other opener out
  // while it is being written.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("creating the marker", GetLastError());
  DWORD written = 0;
  const BOOL ok = WriteFile(file, json.data(), static_cast<DWORD>(json.size()), &written, nullptr);
  // Captured before CloseHandle, which could change the last error.
  const DWORD error = GetLastError();
  CloseHandle(file);
  // A short write also counts as failure, reported with whatever error WriteFile left behind.
  if (!ok || written != json.size()) return fail("writing the marker", error);
  return 0;
}

/// Sets the proxy values of the current user's Internet Settings; only the values named change.
int set_proxy(const Options& options, const std::wstring& default_proxy_server, bool enable) {
  HKEY key = nullptr;
  // Creates the key if it is missing; otherwise it is simply opened for setting values.
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return fail("opening Internet Settings", status);
  // Without --enable, run (enable true) writes 1 and the proxy command leaves ProxyEnable alone.
  // The text is parsed as a decimal number, so "--enable 0", and also any non-numeric text, writes
  // zero.
  const std::wstring enable_text = options.get(L"--enable").value_or(enable ? L"1" : L"");
  if (!enable_text.empty()) {
    const DWORD value = static_cast<DWORD>(std::wcstoul(enable_text.c_str(), nullptr, 10));
    status = RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&value), sizeof(value));
  }
  const auto server = options.get(L"--proxy-server");
  // run always writes ProxyServer, by default host:port; the proxy command writes it only when
  // --proxy-server was given. Each write happens only while every earlier one succeeded.
  if (status == ERROR_SUCCESS && (server || enable)) {
    const std::wstring text = server.value_or(default_proxy_server);
    // The size is in bytes and includes the terminating NUL of the wide string.
    status =
        RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  if (const auto url = options.get(L"--auto-config-url"); status == ERROR_SUCCESS && url) {
    status = RegSetValueExW(key, L"AutoConfigURL", 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(url->c_str()),
                            static_cast<DWORD>((url->size() + 1) * sizeof(wchar_t)));
  } else if (status == ERROR_SUCCESS && (enable || options.has(L"--clear-auto-config-url"))) {
    // With no URL given, run and --clear-auto-config-url remove AutoConfigURL; a value that is
    // already absent does not count as an error.
    const LSTATUS removed = RegDeleteValueW(key, L"AutoConfigURL");
    if (removed != ERROR_FILE_NOT_FOUND) status = removed;
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return fail("setting the proxy values", status);
  return 0;
}

/// The liveness lock: sessions\<SID>\app_alive.lock opened without sharing.
class AliveLock {
 public:
  AliveLock() = default;
  AliveLock(const AliveLock&) = delete;
  AliveLock& operator=(const AliveLock&) = delete;
  ~AliveLock() { release(); }

  DWORD take(const std::wstring& sid) {
    // Taking a lock already held returns success without reopening, so a second "hold" changes
    // nothing.
    if (file_ != INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
    const auto directory = data_directory();
    if (!directory) return ERROR_ENVVAR_NOT_FOUND;
    const std::wstring sessions = *directory + L"\\sessions";
    const std::wstring folder = sessions + L"\\" + sid;
    // CreateDirectoryW makes only the last component of a path, so each level is created in turn,
    // and "already exists" results are ignored.
    CreateDirectoryW(directory->c_str(), nullptr);
    CreateDirectoryW(sessions.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    // Share mode 0 is what makes this a liveness lock: while it is held, any other open of the
    // file fails with a sharing violation. OPEN_ALWAYS keeps any existing file and its content.
    file_ = CreateFileW((folder + L"\\app_alive.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  }
  void release() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

/// A listening socket on a loopback address, as the GUI's proxy has.
class Listener {
 public:
  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { stop(); }

  int start(const std::wstring& host, unsigned short port) {
    // Starting again while a socket is open keeps the existing one.
    if (socket_ != INVALID_SOCKET) return 0;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) return WSAGetLastError();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (InetPtonW(AF_INET, host.c_str(), &address.sin_addr) != 1) {
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(socket_, SOMAXCONN) != 0) {
      // The error is read before stop closes the socket. Closing leaves the Listener empty, so a
      // later "listen" command starts over.
      const int error = WSAGetLastError();
      stop();
      return error;
    }
    return 0;
  }
  void stop() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

/// Ends the process at once, as a crashed GUI would: no handle closed, nothing restored.
[[noreturn]] void crash() {
  // Flushed first, so anything already printed reaches the reader before the abrupt end.
  std::fflush(stdout);
  // Terminating itself does not return on success, and _Exit covers the case where it fails. Code
  // 3 differs from fail's 1 and usage's 2.
  TerminateProcess(GetCurrentProcess(), 3);
  std::_Exit(3);
}

void say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

/// Holds lock and listener until standard input ends, obeying one command per line meanwhile.
int serve(const Options& options, bool lock_wanted, bool listen_wanted) {
  // --sid lets a test take another session's lock folder without changing user.
  const auto sid = options.get(L"--sid") ? options.get(L"--sid") : own_sid();
  if (!sid) return fail("finding the user's SID", GetLastError());
  // The port below goes through wcstoul and is cut to 16 bits without any check: 70000 becomes
  // 4464, and non-numeric text becomes 0.
  const std::wstring host = options.get(L"--host").value_or(L"127.0.0.1");
  const auto port = static_cast<unsigned short>(
      std::wcstoul(options.get(L"--port").value_or(L"17890").c_str(), nullptr, 10));
  AliveLock lock;
  Listener listener;
  if (lock_wanted) {
    // The lock is taken before the listener. A failure in either returns at once, and the
    // destructors release whatever was already taken.
    if (const DWORD error = lock.take(*sid)) return fail("taking the lock", error);
  }
  if (listen_wanted) {
    if (const int error = listener.start(host, port)) return fail("listening", error);
  }
  // Printed only once the lock and listener are both in place, so a test reading "ready" knows
  // that state holds.
  std::printf("ready pid=%lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    // Accepts CRLF line ends from a Windows pipe.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // crash ends the process before any "ok" is printed, so the reader sees its output end
    // instead.
    if (line == "crash") crash();
    if (line == "release") {
      lock.release();
    } else if (line == "hold") {
      if (const DWORD error = lock.take(*sid)) return fail("taking the lock", error);
    } else if (line == "stop-listening") {
      listener.stop();
    } else if (line == "listen") {
      if (const int error = listener.start(host, port)) return fail("listening", error);
    } else if (line == "exit") {
      break;
    } else {
      std::fprintf(stderr, "norvale-gui-sim: unknown command: %s\n", line.c_str());
      // An unknown command gets no "ok", only a message on standard error, and the loop goes on.
      continue;
    }
    say("ok");
  }
  // Reached on end of input or "exit". The destructors then close the listener and release the
  // lock.
  return 0;
}

int usage() {
  std::fputs(
      "usage: norvale-gui-sim <command> [--program-data DIR] [options]\n"
      "  run     [--sid S] [--host H] [--port P] [--proxy-server T] [marker options]\n"
      "          [--no-proxy] [--no-marker] [--no-lock] [--no-listen]\n"
      "  hold    [--sid S]\n"
      "  listen  [--host H] [--port P]\n"
      "  marker  [--marker-version N] [--host H] [--port P] [--proxy-server T]\n"
      "          [--set-at now|TEXT] [--pid N | --no-pid]\n"
      "  proxy   [--enable 0|1] [--proxy-server T] [--auto-config-url U | "
      "--clear-auto-config-url]\n"
      "  crash\n"
      "run, hold and listen print \"ready pid={n}\", then read commands from standard input, one "
      "per\n"
      "line: release, hold, stop-listening, listen, crash, exit. End of input exits.\n",
      stderr);
  // Exit code 2 marks a usage error, distinct from 1 for a failed step.
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return usage();
  const std::wstring command = argv[1];
  const auto options = parse_options(argc, argv, 2);
  if (!options) return usage();
  // Set before any path is built, since data_directory consults it from then on.
  program_data_override = options->get(L"--program-data");
  WSADATA wsa;
  // Winsock is started for every command, including those that never listen.
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return fail("starting Winsock", WSAGetLastError());

  // The same host:port serves as the marker's proxy_server and as ProxyServer, so both name one
  // address unless --proxy-server overrides it.
  const std::wstring default_proxy_server = options->get(L"--host").value_or(L"127.0.0.1") + L":" +
                                            options->get(L"--port").value_or(L"17890");
  if (command == L"run") {
    // run sets the proxy values first, then writes the marker, then holds the lock and listens;
    // each of these can be skipped with its --no- flag.
    if (!options->has(L"--no-proxy")) {
      if (const int code = set_proxy(*options, default_proxy_server, true)) return code;
    }
    if (!options->has(L"--no-marker")) {
      if (const int code = write_marker(*options, default_proxy_server)) return code;
    }
    return serve(*options, !options->has(L"--no-lock"), !options->has(L"--no-listen"));
  }
  if (command == L"hold") return serve(*options, true, false);
  if (command == L"listen") return serve(*options, false, true);
  if (command == L"marker") return write_marker(*options, default_proxy_server);
  if (command == L"proxy") return set_proxy(*options, default_proxy_server, false);
  // A bare "crash" ends at once with code 3 while holding nothing.
  if (command == L"crash") crash();
  return usage();
}
