#pragma once
// Shared pieces of the command-line timing programs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "image/image.h"

namespace veltrane::bench {

// veltrane-cli beside this program.
std::string cli_path();

struct Timed {
    RunOutput run;
    double ms = 0;
};
// Runs a program to its end and measures the wall time of the whole process.
Timed run_timed(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

double median(std::vector<double> values);

// A screen full of UI: a title bar, a sidebar, panels of text and a photo-like region of
// smooth colour with fine noise; the UI is drawn at width / 2560 times its usual size.
Image synthetic_screenshot(std::uint32_t width, std::uint32_t height);

// The paragraph the read-text benchmark draws and expects back.
const std::vector<std::string>& bench_paragraph();

}  // namespace veltrane::bench
