#pragma once

#include "tallen/station/result_history.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace tallen {

// Where and how the live page is served.
struct LiveServerOptions {
  std::string bindAddress = "127.0.0.1";
  int port = 8080;  // 0: any free port (tests)
  std::string historyPath = kResultHistoryFile;
  int threads = 32;            // connections served at once
  int readTimeoutSeconds = 2;  // a client that stalls this long in a request is cut off
};

// A server address that cannot be bound; the message names it.
class ServeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True for an address that only this machine reaches (127.0.0.0/8, ::1, localhost).
bool isLoopbackAddress(const std::string& address);

// The read-only live page over HTTP (cpp-httplib). GET only, and only these addresses:
//   /, /live.css, /live.js     the page, built into the program;
//   /api/state                 stationState() as JSON, read afresh from the history each time, so
//                              rows appended by any process show at the page's next poll;
//   /rows/<id>/overlay, /map   the overlay or map file that history row names.
// No part of a request's path reaches the file system: files are found only through the rows.
// Anything else gets a 4xx; requests with a body, over-long lines or headers, and clients that
// stall are refused or cut off without disturbing the others.
class LiveServer {
 public:
  explicit LiveServer(LiveServerOptions options);
  ~LiveServer();
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  // Binds the address; returns the port (the chosen one for port 0). Throws ServeError.
  int bind();
  // Answers requests until stop(); needs bind() first.
  void serve();
  // Ends serve() from any thread.
  void stop();

 private:
  struct Implementation;
  std::unique_ptr<Implementation> implementation_;
};

}  // namespace tallen
