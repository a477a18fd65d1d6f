#pragma once

#include <functional>
#include <string>

namespace storage {

// Receives one line about something the library chose to leave alone (a file another user put in
// a shared folder), for the program to show its operator.
using NoticeHandler = std::function<void(const std::string& line)>;

// Installs `handler` for the whole process while it lives, the previous one again afterwards.
// Without one, notices are dropped: the library itself never prints.
class NoticeScope {
 public:
  explicit NoticeScope(NoticeHandler handler);
  ~NoticeScope();
  NoticeScope(const NoticeScope&) = delete;
  NoticeScope& operator=(const NoticeScope&) = delete;

 private:
  NoticeHandler previous_;
};

// Hands `line` to the installed handler the first time this process notices `subject` (a path),
// so that a batch says it once, not at every picture.
void noticeOnce(const std::string& subject, const std::string& line);

}  // namespace storage
