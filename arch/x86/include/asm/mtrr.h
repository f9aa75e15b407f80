// Memory type range registers: the boot CPU's set-up and the trimming of RAM the firmware
// left uncached.
#pragma once

extern "C" {
void mtrr_bp_init(void);
// Non-zero when RAM above the last write-back range was taken out of the e820 map.
int mtrr_trim_uncached_memory(unsigned long end_pfn);
}

extern "C" {
// Other CPUs take the boot CPU's ranges all at once, after they are all up.
void set_mtrr_aps_delayed_init(void);
void mtrr_aps_init(void);
// The boot CPU's ranges, saved for a CPU being brought up.
void mtrr_save_state(void);
}
