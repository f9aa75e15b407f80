// Host versions of the oops-path helpers the BUG report uses.
#include <quorv/bug.h>
#include <quorv/printk.h>
#include <quorv/types.h>

extern "C" {
// Host tests build their BUG sites in ordinary memory.
int is_valid_bugaddr(unsigned long addr)
{
	return addr && *(const u16 *)addr == 0x0b0f;
}

void show_regs(pt_regs *regs)
{
	printk("<4>[regs %p]\n", regs);
}
}
