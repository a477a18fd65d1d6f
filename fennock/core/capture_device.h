#pragma once

#include "fennock/core/frame_source.h"

#include <memory>

namespace fennock {

// The camera the run reads from: opened by the program before the capture run and released by
// the run when it ends; the background model and the mean frame take their frames from it.
extern std::unique_ptr<FrameSource> g_capture;

}  // namespace fennock
