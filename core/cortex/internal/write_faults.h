// Test-only fault injection for Cortex::write_bytes, Cortex::create_bytes and Cortex::rename.
// Not part of the module's interface: only tests include it.
//
// A failed fsync, a full disk or a half-done write cannot be caused for real in a test, so
// every I/O step of both writes (create the folder, stat the target, open, each write, set the
// mode, sync, close, rename) first asks this seam whether to fail. Process-wide; tests that arm
// it must not run writes on other threads at the same time.
#pragma once

#include <string_view>

namespace quorvane::internal {

// The n-th I/O step of either write from now on fails with an Io error (EIO); 0 disarms.
void test_fail_write_step(int n);

// Makes create_bytes take the path for file systems that refuse RENAME_NOREPLACE (link, then
// unlink) while on.
void test_force_link_create(bool on);

// Whether the armed step was reached without being consumed (the write got past every step).
bool test_write_fault_pending();

// Called by Cortex::rename with the destination's rel right before its last step, under the
// write lock: a test creates a file there to stand for another program that took the name
// after the caller found it free. nullptr (the default) calls nothing. Set it only while no
// rename runs.
void test_on_rename(void (*hook)(std::string_view to));

// Makes Cortex::rename take the path for file systems that refuse RENAME_NOREPLACE while on.
void test_force_rename_fallback(bool on);

}  // namespace quorvane::internal
