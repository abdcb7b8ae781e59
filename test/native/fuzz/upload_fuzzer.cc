// libFuzzer entry: see upload_case.h for what one input is and what is
// checked. Built and run by scripts/sanitize (fuzz step), with clang.
#include <cstdio>
#include <cstdlib>

#include "upload_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const auto problem = orvane::fuzz::check_upload({data, size})) {
    std::fprintf(stderr, "upload: %s\n", problem->c_str());
    std::abort();
  }
  return 0;
}
