// What host tests can see and set of the host stand-ins for kernel services.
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
// Starts the log and warnings afresh, clears the taint mask and grants syslog again
// (part of host_reset).
void host_log_reset();

// Whether cap_syslog grants the actions that need privileges (true after host_reset).
void host_set_syslog_allowed(bool allowed);

// The CPU number raw_smp_processor_id() returns on this thread.
void host_set_cpu(int cpu);

// The next n kmalloc calls succeed and later ones fail, until host_reset (or n = -1).
void host_kmalloc_fail_after(int n);

// Resets the log, warnings and taints; the test main does it before every test.
void host_reset();
