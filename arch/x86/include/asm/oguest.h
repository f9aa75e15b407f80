// The oguest guest interface: hypercall numbers, the data page shared with the host and its
// ring of deferred hypercalls.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

#define OGUEST_HCALL_FLUSH_ASYNC 0
#define OGUEST_HCALL_OGUEST_INIT 1
#define OGUEST_HCALL_SHUTDOWN 2
#define OGUEST_HCALL_NEW_PGTABLE 4
#define OGUEST_HCALL_FLUSH_TLB 5
#define OGUEST_HCALL_LOAD_IDT_ENTRY 6
#define OGUEST_HCALL_SET_STACK 7
#define OGUEST_HCALL_TS 8
#define OGUEST_HCALL_SET_CLOCKEVENT 9
#define OGUEST_HCALL_HALT 10
#define OGUEST_HCALL_SET_PMD 13
#define OGUEST_HCALL_SET_PTE 14
#define OGUEST_HCALL_SET_PGD 15
#define OGUEST_HCALL_LOAD_TLS 16
#define OGUEST_HCALL_NOTIFY 17
#define OGUEST_HCALL_LOAD_GDT_ENTRY 18
#define OGUEST_HCALL_SEND_INTERRUPTS 19

#define OGUEST_SHUTDOWN_POWEROFF 1
#define OGUEST_SHUTDOWN_RESTART 2

#define OGUEST_HCALL_RING_SIZE 64
#define OGUEST_HCALL_SLOT_FREE 0xff
// Clock events closer than this are refused.
#define OGUEST_MIN_DELTA_NS 100

extern "C" {
struct hcall_args {
	unsigned long arg0, arg1, arg2, arg3, arg4;
};
static_assert(sizeof(hcall_args) == 20);

struct oguest_data {
	unsigned long irq_enabled;         // 0x200 while the guest takes interrupts
	unsigned long blocked_interrupts;  // one bit per masked interrupt
	unsigned long cr2;
	struct {
		u32 tv_sec, tv_nsec;
	} time;
	int irq_pending;
	u8 hcall_status[OGUEST_HCALL_RING_SIZE];
	hcall_args hcalls[OGUEST_HCALL_RING_SIZE];
	unsigned long reserve_mem;
	unsigned long tsc_khz;
	unsigned long pgdir;
	unsigned long noirq_start, noirq_end;
	unsigned long kernel_address;
	unsigned int syscall_vec;
};
static_assert(sizeof(oguest_data) == 1396);
static_assert(__builtin_offsetof(oguest_data, hcall_status) == 24 && __builtin_offsetof(oguest_data, hcalls) == 88 &&
	      __builtin_offsetof(oguest_data, reserve_mem) == 1368 && __builtin_offsetof(oguest_data, syscall_vec) == 1392);

extern struct oguest_data oguest_data;

// VMCALL with the number in EAX and four argument words in EBX, ECX, EDX and ESI.
unsigned long oguest_hcall(unsigned long call, unsigned long a1, unsigned long a2, unsigned long a3,
			   unsigned long a4);

void oguest_time_init(void);
// Puts an interrupt of a device of the page under the host's interrupt controller.
void oguest_setup_irq(unsigned int irq);
// Fills the paravirt tables and platform hooks with the guest's operations.
void oguest_install_ops(void);
int early_put_chars(u32 vtermno, const char *buf, int count);
// The host's side of the start-up: the tables, the no-interrupt range, the reservations.
void oguest_start_up(void);
void oguest_init(void) __attribute__((noreturn));
}
