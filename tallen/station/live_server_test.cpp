#include "tallen/station/live_server.h"

#include "tallen/station/history_time.h"
#include "tallen/station/station_test_support.h"
#include "testing/scratch_folder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace tallen {
namespace {

using kit::testing::ScratchFolder;
using station_testing::sampleRow;

// A connection to the server under test, on loopback only.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Connection() { ::close(fd_); }
  bool connected() const { return connected_; }

  void send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may close early on an oversized request
      done += static_cast<std::size_t>(n);
    }
  }
  // Everything until the server closes the connection (or 10 s pass).
  std::string receiveAll() {
    std::string received;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) received.append(buffer, n);
    return received;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The status code of a raw exchange: one request, "Connection: close".
int statusOf(const std::string& response) {
  if (response.rfind("HTTP/1.1 ", 0) != 0) return -1;
  return std::stoi(response.substr(9, 3));
}

std::string body(const std::string& response) {
  const std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

class LiveServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    historyPath_ = folder_.file(kResultHistoryFile);
    LiveServerOptions options;
    options.port = 0;
    options.historyPath = historyPath_;
    options.readTimeoutSeconds = 2;
    options.threads = 4;
    server_ = std::make_unique<LiveServer>(options);
    port_ = server_->bind();
    serving_ = std::thread([this] { server_->serve(); });
  }
  void TearDown() override {
    server_->stop();
    serving_.join();
  }

  std::string exchange(const std::string& request) {
    Connection connection(port_);
    EXPECT_TRUE(connection.connected());
    connection.send(request);
    return connection.receiveAll();
  }
  std::string get(const std::string& target) {
    return exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }

  ScratchFolder folder_;
  std::string historyPath_;
  std::unique_ptr<LiveServer> server_;
  int port_ = 0;
  std::thread serving_;
};

TEST_F(LiveServerTest, ServesItsPageAndAssetsBuiltIn) {
  const std::string page = get("/");
  EXPECT_EQ(statusOf(page), 200);
  EXPECT_NE(page.find("text/html"), std::string::npos);
  EXPECT_NE(body(page).find("/live.js"), std::string::npos);
  // Nothing from another host: no address with a scheme anywhere in the page.
  EXPECT_EQ(body(page).find("//"), std::string::npos);
  EXPECT_EQ(statusOf(get("/live.js")), 200);
  EXPECT_EQ(statusOf(get("/live.css")), 200);
}

// Rows appended by another process show at the next request, with no restart.
TEST_F(LiveServerTest, StateFollowsRowsAnotherProcessAppends) {
  nlohmann::json state = nlohmann::json::parse(body(get("/api/state")));
  EXPECT_TRUE(state["latest"].is_null());
  EXPECT_EQ(state["history"], "");

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    try {
      ResultHistory history(historyPath_);
      history.append(sampleRow("a/one.jpg", "pass", 0.0, historyTime(Clock::now())));
      HistoryRow second = sampleRow("b/two.jpg", "fail", 0.03, historyTime(Clock::now()));
      second.overlayPath = "overlay.png";
      history.append(second);
    } catch (...) {
      status = 1;
    }
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  state = nlohmann::json::parse(body(get("/api/state")));
  EXPECT_EQ(state["latest"]["name"], "two.jpg");
  EXPECT_EQ(state["latest"]["verdict"], "fail");
  EXPECT_EQ(state["latest"]["overlay"], "/rows/2/overlay");
  EXPECT_TRUE(state["latest"]["map"].is_null());
  EXPECT_EQ(state["lastHour"]["results"], 2);
  EXPECT_EQ(state["lastHour"]["yield"], 0.5);
  EXPECT_EQ(state["today"]["counts"]["fail"], 1);
  ASSERT_EQ(state["strip"].size(), 2u);
  EXPECT_EQ(state["strip"][0]["verdict"], "pass");
}

// Files are reached through the rows only: the path of a request never names one.
TEST_F(LiveServerTest, ServesTheFilesRowsNameAndNothingElse) {
  {
    ResultHistory history(historyPath_);
    HistoryRow row = sampleRow("p.jpg", "fail", 0.03, historyTime(Clock::now()));
    row.overlayPath = folder_.file("p_overlay.png");
    std::ofstream(row.overlayPath, std::ios::binary) << "\x89PNG-bytes";
    history.append(row);
  }
  const std::string overlay = get("/rows/1/overlay");
  EXPECT_EQ(statusOf(overlay), 200);
  EXPECT_NE(overlay.find("image/png"), std::string::npos);
  EXPECT_EQ(body(overlay), "\x89PNG-bytes");
  EXPECT_EQ(statusOf(get("/rows/1/map")), 404);  // none written
  EXPECT_EQ(statusOf(get("/rows/2/overlay")), 404);
  for (const char* target :
       {"/rows/1/../../../../etc/passwd", "/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
        "/rows/1/overlay/../../p_overlay.png", "/p_overlay.png", "/rows/0/overlay",
        "/rows/-1/overlay", "/rows/99999999999999999999/overlay", "/etc/passwd",
        "/rows/1/overlay%00.png", "//etc/passwd", "/live.js/..%2f..%2fetc%2fpasswd"}) {
    const std::string response = get(target);
    EXPECT_EQ(statusOf(response), 404) << target;
    EXPECT_EQ(response.find("root:"), std::string::npos) << target;
  }
}

struct BadRequest {
  const char* label;
  std::string request;
  int lowest;  // the 4xx expected, from lowest to highest
  int highest;
};

void PrintTo(const BadRequest& c, std::ostream* os) { *os << c.label; }

class LiveServerBadRequest : public LiveServerTest,
                             public ::testing::WithParamInterface<BadRequest> {};

// Each is answered with a 4xx (or the connection closed at once), and the server goes on.
TEST_P(LiveServerBadRequest, IsRefusedAndTheServerGoesOn) {
  const std::string response = exchange(GetParam().request);
  if (!response.empty()) {
    const int status = statusOf(response);
    EXPECT_GE(status, GetParam().lowest) << response.substr(0, 200);
    EXPECT_LE(status, GetParam().highest) << response.substr(0, 200);
  }
  EXPECT_EQ(statusOf(get("/")), 200);
}

const BadRequest kBadRequests[] = {
    {"very_long_url", "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 400,
     414},
    {"very_long_header",
     "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(100000, 'h') + "\r\n\r\n", 400, 431},
    {"thousands_of_headers",
     [] {
       std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
       for (int i = 0; i < 5000; ++i) request += "X-" + std::to_string(i) + ": v\r\n";
       return request + "\r\n";
     }(),
     400, 431},
    {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http\r\n\r\n", 400, 400},
    {"no_version", "GET /\r\n\r\n", 400, 400},
    {"post_with_a_body",
     "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", 405, 405},
    {"huge_declared_body",
     "PUT /api/state HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\nxx", 405, 413},
    {"delete", "DELETE /rows/1/overlay HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405, 405},
};

INSTANTIATE_TEST_SUITE_P(LiveServer, LiveServerBadRequest, ::testing::ValuesIn(kBadRequests),
                         [](const auto& info) { return std::string(info.param.label); });

// Clients that open a connection and stall (twice as many as the server has threads) are cut off
// after the read timeout and the keep-alive wait, and the page is answered after them.
TEST_F(LiveServerTest, SlowClientsDoNotStopThePage) {
  std::vector<std::unique_ptr<Connection>> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(std::make_unique<Connection>(port_));
    stalled.back()->send("GET / HTTP/1.1\r\nHost: x\r\n");  // never finished
  }
  // Answered at all is the point; how soon depends on the timeouts and the machine's load.
  EXPECT_EQ(statusOf(get("/")), 200);
  for (auto& connection : stalled) {
    const std::string answer = connection->receiveAll();  // closed by the server
    if (!answer.empty()) EXPECT_GE(statusOf(answer), 400) << answer.substr(0, 100);
  }
}

TEST_F(LiveServerTest, ManyConnectionsAtOnceAreAllAnswered) {
  // Sixteen times the server's threads; each client sends its whole request at once, well within
  // the read timeout even on a loaded machine.
  constexpr int kClients = 64;
  std::vector<std::future<int>> answers;
  for (int i = 0; i < kClients; ++i) {
    answers.push_back(std::async(
        std::launch::async, [this, i] { return statusOf(get(i % 2 == 0 ? "/" : "/api/state")); }));
  }
  for (auto& answer : answers) EXPECT_EQ(answer.get(), 200);
}

TEST(LiveServer, KnowsLoopbackAddresses) {
  for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
    EXPECT_TRUE(isLoopbackAddress(address)) << address;
  }
  for (const char* address : {"0.0.0.0", "192.168.1.10", "::", "10.0.0.1", "128.0.0.1"}) {
    EXPECT_FALSE(isLoopbackAddress(address)) << address;
  }
}

TEST(LiveServer, ATakenPortIsNamed) {
  LiveServerOptions options;
  options.port = 0;
  LiveServer first(options);
  options.port = first.bind();
  LiveServer second(options);
  try {
    second.bind();
    ADD_FAILURE() << "bound twice";
  } catch (const ServeError& error) {
    EXPECT_NE(std::string(error.what()).find("127.0.0.1 port " + std::to_string(options.port)),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace tallen
