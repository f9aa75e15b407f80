// Tracing of start-up: the initcalls recorded by the "initcall" tracer.
#pragma once

#include <quorv/init.h>
#include <quorv/kallsyms.h>
#include <quorv/types.h>

extern "C" {
struct boot_trace_call {
	pid_t caller;
	char func[KSYM_SYMBOL_LEN];
};

struct boot_trace_ret {
	char func[KSYM_SYMBOL_LEN];
	int result;
	unsigned long long duration;  // nanoseconds shifted right by 10
};

// Lets the boot tracer record the initcalls that follow.
void start_boot_trace(void);
void trace_boot_call(boot_trace_call *bt, initcall_t fn);
void trace_boot_ret(boot_trace_ret *bt, initcall_t fn);
// Context switches are recorded while an initcall runs.
void enable_boot_trace(void);
void disable_boot_trace(void);
}
