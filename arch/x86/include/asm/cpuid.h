// CPUID through the paravirt table: a leaf (and sub-leaf) in, four registers out.
#pragma once

#include <asm/paravirt.h>

// The leaf goes in through *eax and the sub-leaf through *ecx, and __cpuid overwrites all four in
// place; the single-register helpers use cpuid, so they see only sub-leaf 0.
inline void cpuid(unsigned int op, unsigned int *eax, unsigned int *ebx, unsigned int *ecx,
		  unsigned int *edx)
{
	*eax = op;
	*ecx = 0;
	// CPUID takes no input from ebx or edx, so callers may leave those uninitialised.
	__cpuid(eax, ebx, ecx, edx);
}

// Needed where ecx selects the answer: leaf 4 describes one cache per count.
inline void cpuid_count(unsigned int op, unsigned int count, unsigned int *eax, unsigned int *ebx,
			unsigned int *ecx, unsigned int *edx)
{
	*eax = op;
	*ecx = count;
	__cpuid(eax, ebx, ecx, edx);
}

inline unsigned int cpuid_eax(unsigned int op)
{
	unsigned int eax, ebx, ecx, edx;
	cpuid(op, &eax, &ebx, &ecx, &edx);
	return eax;
}
inline unsigned int cpuid_ebx(unsigned int op)
{
	unsigned int eax, ebx, ecx, edx;
	cpuid(op, &eax, &ebx, &ecx, &edx);
	return ebx;
}
inline unsigned int cpuid_ecx(unsigned int op)
{
	unsigned int eax, ebx, ecx, edx;
	cpuid(op, &eax, &ebx, &ecx, &edx);
	return ecx;
}
// Every helper call executes CPUID again; for several registers of one leaf, call cpuid once.
inline unsigned int cpuid_edx(unsigned int op)
{
	unsigned int eax, ebx, ecx, edx;
	cpuid(op, &eax, &ebx, &ecx, &edx);
	return edx;
}
