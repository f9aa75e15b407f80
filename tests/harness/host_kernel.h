// What every host test binary has: the kernel log as tests read it, the reset that starts
// each test from a clean state, and the CPU number of the calling thread.
#pragma once

#include <string>

// The log that printk wrote during the current test: the ring's text since the test began
// (or since host_log_clear), without time stamps.
std::string host_log();
void host_log_clear();
// The ring's raw text from position mark to its end (as much of it as the ring still holds).
std::string host_ring_since(unsigned mark);

// Warnings and taints reported during the current test.
int host_warnings();
unsigned long host_taints();

// The CPU number raw_smp_processor_id() returns on this thread.
void host_set_cpu(int cpu);

// Starts the log and warnings afresh (part of host_reset).
void host_log_reset();

// Runs before every test: starts the log and warnings afresh, clears the taint mask, and
// runs the reset hook of every stand-in linked into the binary.
void host_reset();

// A stand-in's hook that puts its state back to what a new test expects. Registered while
// the program starts, run by host_reset in registration order.
struct host_reset_hook {
	explicit host_reset_hook(void (*fn)());
	void (*fn)();
	host_reset_hook *next;
};
#define HOST_RESET_HOOK(fn) [[maybe_unused]] host_reset_hook fn##_hook{fn}
