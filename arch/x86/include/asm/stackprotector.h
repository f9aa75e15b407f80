// The stack protector's canary: the compiler reads it at GS:0x14, and selector 0xe0 is based
// at this record.
#pragma once

extern "C" {
struct stack_canary_record {
	char gs_base[20];
	unsigned long canary;
};
static_assert(sizeof(stack_canary_record) == 0x18);
extern stack_canary_record stack_canary;
}
