#include "tallen/station/live_server.h"

#include "tallen/core/regular_file.h"
#include "tallen/station/live_page.h"
#include "tallen/station/station_state.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace tallen {
namespace {

// The page sends no bodies; anything larger than this is refused unread.
constexpr std::size_t kMaxPayloadBytes = 1024;
// Overlays and maps are pictures of the template's size; a larger file is not one of ours.
constexpr std::int64_t kMaxServedFileBytes = 64LL * 1024 * 1024;
constexpr int kWriteTimeoutSeconds = 5;
// A connection holds a thread while it is kept alive: short, but longer than the page's poll, so
// that a screen keeps its one connection.
constexpr int kKeepAliveSeconds = 2;
constexpr std::size_t kKeepAliveRequests = 1000;
// A browser sends a dozen or two; the library reads any number, so many more are refused here.
constexpr std::size_t kMaxHeaders = 100;

// The library's own options add SO_REUSEPORT, which lets a second server bind the same port and
// take half its connections unnoticed: address reuse alone lets a restart bind at once.
void socketOptions(int socket) {
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void noCache(httplib::Response& response) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
}

void refuse(httplib::Response& response, int status, const std::string& reason) {
  response.status = status;
  response.set_content(reason + "\n", "text/plain; charset=utf-8");
  noCache(response);
}

std::optional<std::string> readServedFile(const std::string& path) {
  RegularFile file(path);
  if (!file.isOpen()) return std::nullopt;
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0 || status.st_size > kMaxServedFileBytes) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(file.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

const char* pictureType(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".png") return "image/png";
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  return "application/octet-stream";
}

}  // namespace

bool isLoopbackAddress(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr ipv4{};
  return ::inet_pton(AF_INET, address.c_str(), &ipv4) == 1 && (ntohl(ipv4.s_addr) >> 24) == 127;
}

struct LiveServer::Implementation {
  LiveServerOptions options;
  httplib::Server server;
  std::mutex historyMutex;  // one connection to the history, for all the server's threads
  std::unique_ptr<ResultHistory> history;
  bool bound = false;

  // The history, opened once it exists; null until then. Call with historyMutex held.
  ResultHistory* openHistory(std::string& problem) {
    if (history) return history.get();
    std::error_code error;
    if (!std::filesystem::exists(options.historyPath, error)) return nullptr;
    try {
      history =
          std::make_unique<ResultHistory>(options.historyPath, ResultHistory::Open::kExisting);
    } catch (const HistoryError& e) {
      problem = e.what();
    }
    return history.get();
  }

  void answerState(httplib::Response& response) {
    std::string problem;
    nlohmann::json state;
    {
      const std::lock_guard<std::mutex> lock(historyMutex);
      ResultHistory* current = openHistory(problem);
      try {
        state = stationState(current, Clock::now(), problem);
      } catch (const HistoryError& e) {
        // A damaged or replaced file: reopened at the next request.
        history.reset();
        state = stationState(nullptr, Clock::now(), e.what());
      }
    }
    response.set_content(state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json; charset=utf-8");
    noCache(response);
  }

  void answerRowFile(const httplib::Request& request, httplib::Response& response) {
    const std::string idText = request.matches[1];
    const bool overlay = request.matches[2] == "overlay";
    std::optional<HistoryRow> row;
    {
      const std::lock_guard<std::mutex> lock(historyMutex);
      std::string problem;
      try {
        if (ResultHistory* current = openHistory(problem)) row = current->row(std::stoll(idText));
      } catch (const std::exception&) {
        history.reset();
      }
    }
    const std::string path = row ? (overlay ? row->overlayPath : row->mapPath) : std::string();
    if (path.empty()) return refuse(response, 404, "no such picture in the history");
    const std::optional<std::string> bytes = readServedFile(path);
    if (!bytes) return refuse(response, 404, "the picture's file is gone");
    response.set_content(*bytes, pictureType(path));
    noCache(response);
  }
};

LiveServer::LiveServer(LiveServerOptions options)
    : implementation_(std::make_unique<Implementation>()) {
  Implementation& self = *implementation_;
  self.options = std::move(options);
  httplib::Server& server = self.server;
  const int threads = self.options.threads;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_payload_max_length(kMaxPayloadBytes);
  server.set_read_timeout(self.options.readTimeoutSeconds, 0);
  server.set_write_timeout(kWriteTimeoutSeconds, 0);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_keep_alive_max_count(kKeepAliveRequests);
  server.set_socket_options(socketOptions);
  // The library writes a response's head and body apart; with Nagle's wait each answer on a
  // kept-alive connection would stall 40 ms for the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);

  // Every answer that is not the page's own goes through here: a short text, nothing echoed.
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;  // a refusal of the page's own, already explained
    const int status = response.status;
    const char* reason = status == 404   ? "not found"
                         : status == 413 ? "request too large"
                         : status == 414 ? "address too long"
                                         : "bad request";
    refuse(response, status, reason);
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response,
                                  std::exception_ptr) { refuse(response, 500, "internal error"); });
  // Read-only: any other method is refused before routing.
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.headers.size() > kMaxHeaders) {
      refuse(response, 431, "too many header fields");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (request.method == "GET" || request.method == "HEAD") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    refuse(response, 405, "the live page is read-only");
    response.set_header("Allow", "GET, HEAD");
    return httplib::Server::HandlerResponse::Handled;
  });

  for (const char* address : {"/", "/live.css", "/live.js"}) {
    const LivePageAsset* asset = livePageAsset(address);
    server.Get(address, [asset](const httplib::Request&, httplib::Response& response) {
      response.set_content(asset->body, asset->contentType);
      noCache(response);
    });
  }
  server.Get("/api/state", [&self](const httplib::Request&, httplib::Response& response) {
    self.answerState(response);
  });
  server.Get(R"(/rows/([1-9][0-9]{0,17})/(overlay|map))",
             [&self](const httplib::Request& request, httplib::Response& response) {
               self.answerRowFile(request, response);
             });
}

LiveServer::~LiveServer() { stop(); }

int LiveServer::bind() {
  Implementation& self = *implementation_;
  const LiveServerOptions& options = self.options;
  int port = options.port;
  if (port == 0) {
    port = self.server.bind_to_any_port(options.bindAddress);
  } else if (!self.server.bind_to_port(options.bindAddress, port)) {
    port = -1;
  }
  if (port <= 0) {
    throw ServeError("cannot listen on " + options.bindAddress + " port " +
                     std::to_string(options.port) + ": " + std::strerror(errno) +
                     " (is another server there? choose another with --port)");
  }
  self.bound = true;
  return port;
}

void LiveServer::serve() {
  if (!implementation_->bound) throw ServeError("the live page's server was not bound");
  implementation_->server.listen_after_bind();
}

void LiveServer::stop() { implementation_->server.stop(); }

}  // namespace tallen
