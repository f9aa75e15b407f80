// Bounds of the image's sections, set by the linker script.
#pragma once

#include <quorv/bug.h>
#include <quorv/extable.h>

extern "C" {
extern char _text[], _stext[], _etext[];
extern char _sinittext[], _einittext[];
extern char __init_begin[], __init_end[];
extern char __start_rodata[], __end_rodata[];
// The image's ELF notes (shown in /sys/kernel/notes).
extern char __start_notes[], __stop_notes[];
extern char _sdata[], _edata[];
extern char __bss_start[], __bss_stop[], _end[];
// The no-save data: what an image restore leaves as the booting kernel has it.
extern char __nosave_begin[], __nosave_end[];
// The exception table (sorted at boot) and the BUG table.
extern exception_table_entry __start___ex_table[], __stop___ex_table[];
extern bug_entry __start___bug_table[], __stop___bug_table[];
}
