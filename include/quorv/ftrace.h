// Tracing of start-up: the initcalls recorded by the "initcall" tracer.
#pragma once

#include <quorv/init.h>
#include <quorv/kallsyms.h>
#include <quorv/compiler.h>
#include <quorv/types.h>

#include <stdarg.h>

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

// printk records in the trace, written only while the "trace_printk" option is set. The
// binary form keeps the format's address and the arguments; IP is the caller.
int __trace_bprintk(unsigned long ip, const char *fmt, ...) __printf(2, 3);
int __ftrace_vbprintk(unsigned long ip, const char *fmt, va_list ap) __printf(2, 0);
int __trace_printk(unsigned long ip, const char *fmt, ...) __printf(2, 3);
int __ftrace_vprintk(unsigned long ip, const char *fmt, va_list ap) __printf(2, 0);

// Lets the boot tracer record the initcalls that follow.
void start_boot_trace(void);
void trace_boot_call(boot_trace_call *bt, initcall_t fn);
void trace_boot_ret(boot_trace_ret *bt, initcall_t fn);
// Context switches are recorded while an initcall runs.
void enable_boot_trace(void);
void disable_boot_trace(void);
}

// A binary printk record from this line: the format goes to the table "printk_formats" shows.
#define trace_printk(fmt, ...)                                                                \
	do {                                                                                  \
		static const char *trace_printk_fmt_ __section("__trace_printk_fmt") __used = fmt; \
		__trace_bprintk(({                                                            \
					__label__ here_;                                      \
				here_:                                                        \
					(unsigned long)&&here_;                               \
				}),                                                           \
				trace_printk_fmt_, ##__VA_ARGS__);                            \
	} while (0)
