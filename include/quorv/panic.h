// The last-resort paths: panic, the bracketing of oops reports, and the taint mask that
// records events after which the kernel's state is no longer fully trusted.
#pragma once

#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/types.h>

// Taint bits; print_tainted shows each as its letter.
#define TAINT_FORCED_MODULE 1      // 'F'
#define TAINT_UNSAFE_SMP 2         // 'S'
#define TAINT_FORCED_RMMOD 3       // 'R'
#define TAINT_MACHINE_CHECK 4      // 'M'
#define TAINT_BAD_PAGE 5           // 'B'
#define TAINT_USER 6               // 'U'
#define TAINT_DIE 7                // 'D'
#define TAINT_OVERRIDDEN_ACPI_TABLE 8  // 'A'
#define TAINT_WARN 9               // 'W'
#define TAINT_CRAP 10              // 'C'

extern "C" {
struct atomic_notifier_head;

extern unsigned long tainted_mask;
extern int panic_on_oops;
// Seconds before a panicked system restarts; 0 or less waits for ever.
extern int panic_timeout;
extern int pause_on_oops;
extern u64 oops_id;
extern atomic_notifier_head panic_notifier_list;
// Called about once a millisecond while a panicked system waits; returns extra ms spent.
extern long (*panic_blink)(long ms);
// Where a panicked system would start waiting: set by a harness that must not wait.
extern void (*panic_halt_hook)(const char *msg);

void panic(const char *fmt, ...) __attribute__((noreturn, format(printf, 1, 2)));
void oops_enter(void);
void oops_exit(void);
int oops_may_print(void);
void print_oops_end_marker(void);

void add_taint(unsigned flag);
int test_taint(unsigned flag);
unsigned long get_taint(void);
const char *print_tainted(void);

__noreturn void __stack_chk_fail(void);
void dump_stack(void);
}
