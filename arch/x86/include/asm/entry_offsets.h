/* Offsets into C++ records that the entry assembly uses; checked by static_asserts
 * where the records are declared. */
#pragma once

/* cpuinfo_x86 */
#define CPUINFO_x86 0
#define CPUINFO_x86_model 2
#define CPUINFO_x86_mask 3
#define CPUINFO_hard_math 6
#define CPUINFO_cpuid_level 8
#define CPUINFO_x86_capability 12
#define CPUINFO_x86_vendor_id 48

/* boot_params */
#define BP_loadflags 0x211
#define BP_version 0x206
#define BP_cmd_line_ptr 0x228
#define BP_hardware_subarch 0x23c
#define KEEP_SEGMENTS_BIT 0x40
#define X86_NR_SUBARCHS_ASM 4
