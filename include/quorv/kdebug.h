// The die chain: handlers that see traps, faults and oopses before the default action.
#pragma once

#include <quorv/notifier.h>

extern "C" {
struct pt_regs;

// Data of a die-chain event.
struct die_args {
	pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};
static_assert(sizeof(die_args) == 20);

enum die_val {
	DIE_OOPS = 1,
	DIE_INT3 = 2,
	DIE_DEBUG = 3,
	DIE_PANIC = 4,
	DIE_NMI = 5,
	DIE_DIE = 6,
	DIE_NMIWATCHDOG = 7,
	DIE_KERNELDEBUG = 8,
	DIE_TRAP = 9,
	DIE_GPF = 10,
	DIE_CALL = 11,
	DIE_NMI_IPI = 12,
	DIE_PAGE_FAULT = 13,
	DIE_NMIUNKNOWN = 14,
};

int register_die_notifier(notifier_block *nb);
int unregister_die_notifier(notifier_block *nb);
int notify_die(die_val val, const char *str, pt_regs *regs, long err, int trap, int sig);
}
