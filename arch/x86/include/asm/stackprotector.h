// The stack protector's canary: word 20 of a per-CPU record that the 0xe0 segment is based
// on, read by compiled code at GS:0x14.
#pragma once

#include <quorv/percpu.h>
#include <stddef.h>

extern "C" {
struct stack_canary_record {
	char gs_base[20];
	unsigned long canary;
};
static_assert(sizeof(stack_canary_record) == 0x18 && offsetof(stack_canary_record, canary) == 0x14);

DECLARE_PER_CPU(stack_canary_record, stack_canary);
// Points the CPU's canary segment in its GDT at its record.
void setup_stack_canary_segment(unsigned int cpu);
}
