/*
 * Overlays the operator's HTTP limits on the options the caller passes in. Each setting's text
 * goes through one strict parser: a good value replaces the field, a bad one leaves it alone and
 * adds a line to the result. Nothing is logged here, so the caller has to print the returned
 * lines.
 */
#include "server/http_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "logging/logger.h"

namespace server {
namespace {

// The text as a positive number no larger than `most`; none otherwise.
std::optional<double> PositiveNumber(std::string_view text, double most) {
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // The parse stops at the first character it can't use, so "30s" yields 30 and only the end check
  // rejects it. "inf" and "nan" do parse, hence the finiteness test.
  if (error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || value <= 0 || value > most) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::vector<std::string> ApplyHttpSettings(const config::Reader& settings,
                                           http::ServerOptions& options) {
  std::vector<std::string> complaints;
  // A billion seconds is far beyond any useful limit and still fits.
  constexpr double kMostSeconds = 1e9;
  const auto seconds = [&](std::string_view key,
                           std::chrono::milliseconds& limit) {
    const std::string text = settings.Get(key);
    if (text.empty()) return;
    if (const auto value = PositiveNumber(text, kMostSeconds)) {
      // The limit was checked in seconds, so the product is at most 1e12 and fits. 0.0001 seconds
      // rounds to 0 ms and is raised to 1, so a positive setting never becomes zero.
      limit = std::max(std::chrono::milliseconds(1),
                       std::chrono::milliseconds(static_cast<std::int64_t>(
                           std::llround(*value * 1000))));
      return;
    }
    // `limit` is still untouched here, so the line names the value that stays in force.
    complaints.push_back(fmt::format(
        "{} {} is not a positive number of seconds; {} is used", key,
        logging::Quote(text), std::chrono::duration<double>(limit).count()));
  };
  http::TimeLimits& limits = options.time_limits;
  seconds("httpHeaderTimeout", limits.header);
  seconds("httpBodyTimeout", limits.body);
  seconds("httpSendTimeout", limits.send);
  seconds("httpIdleTimeout", limits.idle);

  // 2^30 MiB is 2^50 bytes, well within what llround returns; 0.5 becomes 524288 bytes.
  constexpr double kMostMebibytes = 1 << 30;
  const std::string memory = settings.Get("httpBodyMemory");
  if (!memory.empty()) {
    if (const auto value = PositiveNumber(memory, kMostMebibytes)) {
      options.body_memory = std::max<std::uint64_t>(
          1, static_cast<std::uint64_t>(std::llround(*value * (1 << 20))));
    } else {
      complaints.push_back(fmt::format(
          "httpBodyMemory {} is not a positive number of MiB; {} is used",
          logging::Quote(memory), options.body_memory >> 20));
    }
  }
  return complaints;
}

}  // namespace server
