#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "allowed_core_digest.h"
#include "platform/service_host_stand_in.h"
#include "service/service_run.h"
#include "support/tool_path.h"

namespace norvale {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const ServiceStatus kRunning{0x10, 4, 0x101, 0, 0, 0, 0};
const ServiceStatus kStopPending{0x10, 3, 0, 0, 0, 0, 5000};
const ServiceStatus kStopped{0x10, 1, 0, 0, 0, 0, 0};

/// What the in-process service of a stand-in test does: once serving, it sends `signal` to the
/// whole process, as an operator would, and serves until stopped.
struct Scenario {
  int signal = 0;
  std::atomic<bool> pass_ran{false};
  std::vector<std::string> arguments;
};
// Each case points this at a live Scenario before dispatching and resets it afterwards; the
// service main and the coroutines read it, so they may only run inside that window.
Scenario* scenario = nullptr;

// The signal is sent from inside the serve step, so the resulting control arrives only after
// serving has begun.
asio::awaitable<std::optional<BindFailure>> serve_until_stopped(StopReceiver stop) {
  ::kill(::getpid(), scenario->signal);
  // Polled: a cancel sent on the stop could come before the wait has begun.
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (!stop.stopped()) {
    tick.expires_after(5ms);
    co_await tick.async_wait(asio::use_awaitable);
  }
  co_return std::nullopt;
}

asio::awaitable<void> note_pass() {
  scenario->pass_ran = true;
  co_return;
}

void scenario_service_main(std::vector<std::string> arguments) {
  scenario->arguments = std::move(arguments);
  ServiceWork work;
  // The pass only records that it ran; the cases decide whether it should have.
  work.preshutdown_pass = [] { return note_pass(); };
  work.serve = [](StopReceiver stop) { return serve_until_stopped(std::move(stop)); };
  run_service(service_control_manager(), std::move(work));
}

TEST(StandInServiceHost, TurnsSignalsIntoControlsAndReturnsOnceStopped) {
  const struct {
    int signal;
    bool preshutdown;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGUSR1, true}};
  for (const auto& c : cases) {
    Scenario current;
    current.signal = c.signal;
    scenario = &current;
    // nullopt means the dispatcher returned without an error.
    EXPECT_EQ(run_service_dispatcher("NorvaleHelperService", &scenario_service_main), std::nullopt);
    EXPECT_EQ(stand_in_service_reports(),
              (std::vector<ServiceStatus>{kRunning, kStopPending, kStopped}))
        << "signal " << c.signal;
    EXPECT_EQ(current.pass_ran, c.preshutdown) << "signal " << c.signal;
    // The service main receives exactly one argument, the name given to the dispatcher.
    EXPECT_EQ(current.arguments, std::vector<std::string>{"NorvaleHelperService"});
    scenario = nullptr;
  }
}

TEST(StandInServiceHost, ReturnsWhenTheServiceMainReturnsWithoutReporting) {
  // A service main that returns without reporting anything must still let the dispatcher return,
  // and no report is recorded.
  EXPECT_EQ(run_service_dispatcher("NorvaleHelperService", [](std::vector<std::string>) {}),
            std::nullopt);
  EXPECT_TRUE(stand_in_service_reports().empty());
}

/// Holds the machine-wide lock on port 47991 for the life of the object.
class PortLock {
 public:
  // flock blocks until no other process holds the lock. O_CLOEXEC keeps the descriptor, and with
  // it the lock, out of the spawned helper.
  PortLock() : fd_(::open("/tmp/norvale-port-47991.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~PortLock() {
    // Closing the only descriptor releases the flock.
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

/// One request on a fresh connection to the helper on 127.0.0.1:47991; none when nothing answers.
std::optional<http::response<http::string_body>> ask(http::verb method, const std::string& target,
                                                     const std::string& body = {}) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 47991), ec);
  // A refused connection means nothing is listening yet, which callers treat as "try again".
  if (ec) return std::nullopt;
  // In Beast, version 11 means HTTP/1.1.
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1:47991");
  if (method == http::verb::post) {
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    // Sets Content-Length from the body.
    request.prepare_payload();
  }
  http::write(socket, request, ec);
  if (ec) return std::nullopt;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response, ec);
  if (ec) return std::nullopt;
  return response;
}

// Only quote and backslash are escaped; for example, a"b becomes "a\"b".
std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

/// The native helper started as a child process, its standard error going to a file.
class HelperProcess {
 public:
  HelperProcess()
      : errors_(std::filesystem::temp_directory_path() /
                ("norvale-helper-stderr-" + std::to_string(::getpid()) + ".txt")) {
    const std::string program = test::tool_path("norvale-helper");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard error is opened on the file and truncated, so errors() sees only this
    // run's output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // On failure pid_ is -1, so started() is false and the destructor signals nothing.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~HelperProcess() {
    // A helper that is still running is killed and reaped, so no child outlives the test.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(errors_);
  }

  bool started() const { return pid_ > 0; }
  void signal(int number) { ::kill(pid_, number); }
  /// Waits for the exit; the exit status, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    const pid_t waited = ::waitpid(pid_, &status, 0);
    // pid_ is reset so the destructor does not signal or wait a second time.
    pid_ = -1;
    // For example, exit(0) gives 0, while death from a signal gives -1.
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string errors() const { return file_text(errors_); }

 private:
  std::filesystem::path errors_;
  pid_t pid_ = -1;
};

TEST(NativeHelper, ServesUntilSigtermThenExitsCleanly) {
  PortLock lock;
  ASSERT_TRUE(lock.held());
  HelperProcess helper;
  ASSERT_TRUE(helper.started());

  // Running is reported before the port is bound, so the first attempts may find nothing there.
  std::optional<http::response<http::string_body>> ping;
  // Polls every 20 ms for up to 30 seconds.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       !ping && std::chrono::steady_clock::now() < deadline;) {
    ping = ask(http::verb::get, "/ping");
    if (!ping) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->body(), allowed_core_digest());
  auto logs = ask(http::verb::get, "/logs");
  ASSERT_TRUE(logs.has_value());
  // Before any core starts, the log holds only the helper's startup line.
  EXPECT_EQ(logs->body(), "[helper] startup marker ZX_HELPER_PORT=47991\n");

  const std::string core = test::tool_path("norvale-demo-core");
  auto start = ask(http::verb::post, "/start",
                   "{\"path\":" + json_string(core) + ",\"arg\":\"from the test\"}");
  ASSERT_TRUE(start.has_value());
  // An empty body is the success answer of /start.
  EXPECT_EQ(start->body(), "");
  bool core_spoke = false;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       !core_spoke && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    logs = ask(http::verb::get, "/logs");
    // The core's output reaches /logs only after some delay, so the test polls until its argument
    // appears.
    core_spoke = logs && logs->body().find("argument [from the test]") != std::string::npos;
  }
  EXPECT_TRUE(core_spoke);
  auto stop = ask(http::verb::post, "/stop");
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(stop->result_int(), 200u);

  helper.signal(SIGTERM);
  EXPECT_EQ(helper.wait(), 0);
  // Under the sanitizers any finding would be written here.
  EXPECT_EQ(helper.errors(), "");
}

TEST(NativeHelper, PortTakenEndsTheServiceWithTheBindingError) {
  PortLock lock;
  ASSERT_TRUE(lock.held());
  asio::io_context io;
  // The port is bound first so the helper's bind fails. The helper must still exit with 0 and
  // write the binding error to standard error.
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 47991));
  HelperProcess helper;
  ASSERT_TRUE(helper.started());
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(helper.errors(),
            "error binding to 127.0.0.1:47991: Address already in use (os error 98)\n");
}

}  // namespace
}  // namespace norvale
