// What CPUID leaf 5 says about MONITOR/MWAIT.
#pragma once

#define CPUID_MWAIT_LEAF 5
#define CPUID5_ECX_EXTENSIONS_SUPPORTED 0x1  // MWAIT takes extensions in ecx
#define CPUID5_ECX_INTERRUPT_BREAK 0x2  // extension 1: a masked interrupt ends MWAIT
#define CPUID5_EDX_C1_SUBSTATES 0xf0  // sub-states MWAIT offers for C1
