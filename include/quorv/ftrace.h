// Tracing of start-up.
#pragma once

extern "C" {
// Lets the boot tracer record the initcalls that follow.
void start_boot_trace(void);
}
