// Test-only fault injection for Cortex::write_bytes and Cortex::create_bytes. Not part of the
// module's interface: only the module's own tests include it.
//
// A failed fsync, a full disk or a half-done write cannot be caused for real in a test, so
// every I/O step of both writes (create the folder, stat the target, open, each write, set the
// mode, sync, close, rename) first asks this seam whether to fail. Process-wide; tests that arm
// it must not run writes on other threads at the same time.
#pragma once

namespace quorvane::internal {

// The n-th I/O step of either write from now on fails with an Io error (EIO); 0 disarms.
void test_fail_write_step(int n);

// Makes create_bytes take the path for file systems that refuse RENAME_NOREPLACE (link, then
// unlink) while on.
void test_force_link_create(bool on);

// Whether the armed step was reached without being consumed (the write got past every step).
bool test_write_fault_pending();

}  // namespace quorvane::internal
