#pragma once

#include "demo/generator/evaluation_part.h"

#include <opencv2/core.hpp>

#include <cstdint>

namespace demo {

// How one photograph of a part was taken: its pose on the table, the lamp's brightness that
// moment, the focus, and the seed of the sensor's noise. Lengths are in pixels of a 640-pixel-wide
// picture.
struct CaptureConditions {
  double angleDegrees = 0.0;  // counter-clockwise on screen, about the part's centre
  cv::Point2d shift;          // of the part's centre from the picture centre
  double lightGain = 1.0;     // the whole scene's brightness against the nominal lamp
  double defocusSigma = 0.0;  // of the Gaussian blur the lens adds
  std::uint64_t noiseSeed = 1;
};

// The scene the lens forms before the sensor: the part laid over the dark table at its pose,
// lit by a lamp to one side (times `lightGain`) and blurred by the defocus. CV_32F grey levels,
// `pictureSize`; no noise, so two scenes that differ only in the part differ only where it does.
cv::Mat formScene(const PartLayers& part, const CaptureConditions& conditions,
                  cv::Size pictureSize);

// The sensor's 8-bit BGR picture of a scene: slightly tinted colour with read noise and shot noise
// (growing with the light) drawn from `noiseSeed`, rounded and saturated. Same seed, same pixels.
cv::Mat exposeSensor(const cv::Mat& scene, std::uint64_t noiseSeed);

// Where the part's centre lands in a picture of `pictureSize` under `conditions`.
cv::Point2d partCentreInPicture(const CaptureConditions& conditions, cv::Size pictureSize);

}  // namespace demo
