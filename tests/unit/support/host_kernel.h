// What host tests can see and set of the host stand-ins for kernel services.
#pragma once

#include <string>

// The log that printk wrote during the current test.
std::string host_log();
void host_log_clear();

// Warnings and taints reported during the current test.
int host_warnings();
unsigned long host_taints();

// The CPU number raw_smp_processor_id() returns on this thread.
void host_set_cpu(int cpu);

// Resets the log, warnings and taints; the test main does it before every test.
void host_reset();
