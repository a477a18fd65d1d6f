/*
 * Holds one process-wide notice handler and the subjects already noticed, both under one mutex;
 * scopes swap handlers in and back, and noticeOnce reports each subject once.
 */
#include "storage/notice.h"

#include <mutex>
#include <set>
#include <utility>

namespace storage {
namespace {

std::mutex g_noticeMutex;
NoticeHandler g_noticeHandler;
std::set<std::string> g_noticed;

}  // namespace

NoticeScope::NoticeScope(NoticeHandler handler) {
  std::lock_guard<std::mutex> guard(g_noticeMutex);
  previous_ = std::exchange(g_noticeHandler, std::move(handler));
}

NoticeScope::~NoticeScope() {
  std::lock_guard<std::mutex> guard(g_noticeMutex);
  g_noticeHandler = std::move(previous_);
}

void noticeOnce(const std::string& subject, const std::string& line) {
  NoticeHandler handler;
  {
    std::lock_guard<std::mutex> guard(g_noticeMutex);
    // The subject is marked even when no handler is installed, so a handler installed later never
    // hears of it.
    if (!g_noticed.insert(subject).second) return;
    handler = g_noticeHandler;
  }
  if (handler) handler(line);
}

}  // namespace storage
