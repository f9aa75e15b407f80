// Call traces: the stack walker's printing call-backs, dump_stack, and the boot options that
// tune the dumps.
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/kernel_text.h>
#include <quorv/nmi.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

// Prints call traces by handing print_trace_ops to the stack walker, which calls back for each
// address and each change of stack. The show_ functions and dump_stack all feed that walk, with
// the log level passed along as the call-backs' data and printed as a prefix. print_context_stack
// does the scan of one stack, and two boot options set how much is dumped.
#define CODE_BYTES_MAX 8192

extern "C" {
// Counted in stack words; at eight a line, the default fills three lines.
int kstack_depth_to_print = 24;
unsigned int code_bytes = 64;
int decode_call_traces = 1;
}

namespace {
void print_trace_warning(void *data, const char *msg) { printk("%s%s\n", (const char *)data, msg); }

// msg formats the symbol's name with "%s".
void print_trace_warning_symbol(void *data, const char *msg, unsigned long symbol)
{
	char name[32], line[128];
	snprintf(name, sizeof(name), "%pS", (void *)symbol);
	snprintf(line, sizeof(line), msg, name);
	printk("%s%s\n", (const char *)data, line);
}

// Zero lets the walk go on to the next stack; dump_trace stops on a negative result.
int print_trace_stack(void *data, const char *name)
{
	printk("%s <%s> ", (const char *)data, name);
	return 0;
}

void print_trace_address(void *data, unsigned long addr, int reliable)
{
	// A long trace on a slow console could otherwise be taken for a hung CPU.
	touch_nmi_watchdog();
	printk("%s [<%p>] %s%pS\n", (const char *)data, (void *)addr, reliable ? "" : "? ", (void *)addr);
}

bool inside_stack(thread_info *tinfo, const unsigned long *p, const unsigned long *end)
{
	// With an end given, the stack is the THREAD_SIZE bytes below it. Without one, it is the area
	// that starts at tinfo, less its first address and its last word.
	if (end)
		return p < end && p >= (const unsigned long *)((const char *)end - THREAD_SIZE);
	const char *t = (const char *)tinfo;
	return (const char *)p > t && (const char *)p < t + THREAD_SIZE - sizeof(*p);
}
}  // namespace

extern "C" {

const stacktrace_ops print_trace_ops = {
	.warning = print_trace_warning,
	.warning_symbol = print_trace_warning_symbol,
	.address = print_trace_address,
	.stack = print_trace_stack,
};

void printk_address(unsigned long address, int reliable)
{
	printk(" [<%p>] %s%pS\n", (void *)address, reliable ? "" : "? ", (void *)address);
}

// The frame-pointer chain: a frame holds the caller's frame pointer, then the return address.
__no_sanitize_address unsigned long print_context_stack(thread_info *tinfo, unsigned long *stack,
							unsigned long bp, const stacktrace_ops *ops,
							void *data, unsigned long *end)
{
	while (inside_stack(tinfo, stack, end)) {
		unsigned long addr = *stack;
		if (__kernel_text_address(addr)) {
			// Every word that looks like a kernel text address is reported, but just the one in
			// the current frame's return slot counts as reliable. With bp at 0xc1001f80 and 4-byte
			// words that slot is 0xc1001f84; bp then moves to the caller's frame. Others get a "?
			// ", as they may be leftovers of earlier calls.
			if ((unsigned long)stack == bp + sizeof(long)) {
				ops->address(data, addr, 1);
				bp = *(unsigned long *)bp;
			} else {
				ops->address(data, addr, 0);
			}
		}
		stack++;
	}
	return bp;
}

void show_trace_log_lvl(task_struct *task, pt_regs *regs, unsigned long *stack, unsigned long bp,
			const char *log_lvl)
{
	printk("%sCall Trace:\n", log_lvl);
	dump_trace(task, regs, stack, bp, &print_trace_ops, (void *)log_lvl);
}

void show_trace(task_struct *task, pt_regs *regs, unsigned long *stack, unsigned long bp)
{
	show_trace_log_lvl(task, regs, stack, bp, "");
}

void show_stack(task_struct *task, unsigned long *sp)
{
	show_stack_log_lvl(task, nullptr, sp, 0, "");
}

void dump_stack(void)
{
	// Used for its address alone: it marks where on the current stack the walk begins.
	unsigned long stack;
	printk("Pid: %d, comm: %.20s %s %s %.*s\n", current->pid, current->comm, print_tainted(),
	       quorv_release, (int)strcspn(quorv_version, " "), quorv_version);
	show_trace(nullptr, nullptr, &stack, 0);
}
EXPORT_SYMBOL(dump_stack);

}  // extern "C"

extern "C" {

int __init kstack_setup(char *s)
{
	if (!s)
		return -EINVAL;
	kstack_depth_to_print = (int)simple_strtoul(s, nullptr, 0);
	return 0;
}

int __init code_bytes_setup(char *s)
{
	unsigned long n = simple_strtoul(s, nullptr, 0);
	// The value is clamped while still an unsigned long, so a huge number cannot shrink to a small
	// one when narrowed.
	code_bytes = n > CODE_BYTES_MAX ? CODE_BYTES_MAX : (unsigned int)n;
	return 1;
}

}  // extern "C"

early_param("kstack", kstack_setup);
__setup("code_bytes=", code_bytes_setup);
