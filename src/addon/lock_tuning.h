// Process-wide settings of the locks inside gRPC, made once, at the first load.
#pragma once

namespace orvane::addon {

// Turns off abseil's lock-order checking. Debian builds abseil without
// NDEBUG, which leaves it on: every lock gRPC takes then records itself in
// one graph of all locks held, under one process-wide spin lock, and every
// lock destroyed is taken out of it again, so the threads of many calls at
// once queue on that lock (bench/README.md). The copy of abseil the
// module carries serves only the module, so nothing else loses the check.
void skip_lock_order_checks();

}  // namespace orvane::addon
