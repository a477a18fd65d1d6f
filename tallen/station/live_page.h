#pragma once

#include <string>

namespace tallen {

// The live page's files, built into the program so that the page needs nothing from the network
// or the disk.
struct LivePageAsset {
  const char* address;  // "/", "/live.css", "/live.js"
  const char* contentType;
  const char* body;
};

// The assets, or nullptr for an address that is none of them.
const LivePageAsset* livePageAsset(const std::string& address);

// How often the page asks for the state, in milliseconds: a new row shows within this and the
// time one request takes.
constexpr int kLivePagePollMs = 400;

}  // namespace tallen
