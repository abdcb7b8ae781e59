// Tuning switches for benchmarks: ORVANE_PREFAULT_THREADS (threads that map
// a large result's pages in ahead of the writer) and ORVANE_HUGE_PAGES (1: a
// large result's mapping asks for 2 MiB pages). They
// exist so that bench/ can measure each mechanism against its absence in
// one run; an unset, empty or malformed value means the built-in default.
#pragma once

#include <cstdlib>
#include <optional>

namespace orvane {

inline std::optional<unsigned long> tuning_switch(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || *text == '-') return std::nullopt;
  return value;
}

}  // namespace orvane
