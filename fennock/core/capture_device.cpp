/*
 * Defines g_capture, the shared frame source, which holds nothing until assigned.
 */
#include "fennock/core/capture_device.h"

namespace fennock {

std::unique_ptr<FrameSource> g_capture;

}  // namespace fennock
