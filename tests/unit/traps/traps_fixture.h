// The smallest world for the trap and processor tests: a simulated processor that answers
// CPUID leaves the test sets, and the processor records and tunables saved and restored
// around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "host_kernel.h"
#include "paravirt_host.h"

#include <asm/cpufeature.h>
#include <asm/kdebug.h>
#include <quorv/panic.h>
#include <quorv/printk.h>

#include "../../../arch/x86/kernel/cpu/cpu.h"

class processor_fixture : public testing::Test {
protected:
	void SetUp() override
	{
		host_cpu_reset();
		saved_boot = boot_cpu_data;
		memcpy(saved_cleared, cpu_caps_cleared, sizeof(saved_cleared));
		memcpy(saved_set, cpu_caps_set, sizeof(saved_set));
		saved_this_cpu = this_cpu;
		saved_siblings = smp_num_siblings;
		saved_leaves = num_cache_leaves;
		saved_cr4_features = mmu_cr4_features;
		saved_loglevel = console_loglevel;
		saved_panic_on_oops = panic_on_oops;
		saved_code_bytes = code_bytes;
		saved_kstack = kstack_depth_to_print;
		saved_cachesize = cachesize_override;
		memset(cpu_caps_cleared, 0, sizeof(cpu_caps_cleared));
		memset(cpu_caps_set, 0, sizeof(cpu_caps_set));
		// The vendor drivers, as the boot CPU's early identification installs them.
		for (unsigned i = 0; i < x86_cpu_dev_count; i++)
			cpu_devs[i] = x86_cpu_dev_table[i];
	}

	void TearDown() override
	{
		boot_cpu_data = saved_boot;
		memcpy(cpu_caps_cleared, saved_cleared, sizeof(saved_cleared));
		memcpy(cpu_caps_set, saved_set, sizeof(saved_set));
		this_cpu = saved_this_cpu;
		smp_num_siblings = saved_siblings;
		num_cache_leaves = saved_leaves;
		mmu_cr4_features = saved_cr4_features;
		console_loglevel = saved_loglevel;
		panic_on_oops = saved_panic_on_oops;
		code_bytes = saved_code_bytes;
		kstack_depth_to_print = saved_kstack;
		cachesize_override = saved_cachesize;
		host_cpu_reset();
	}

	static void leaf(uint32_t l, uint32_t eax, uint32_t ebx = 0, uint32_t ecx = 0, uint32_t edx = 0,
			 uint32_t sub = 0)
	{
		host_cpuid_set(l, sub, eax, ebx, ecx, edx);
	}

	// Leaf 0: the highest basic leaf and the vendor string (EBX, EDX, ECX).
	static void vendor(const char *id, uint32_t max_leaf)
	{
		uint32_t w[3];
		memcpy(w, id, 12);
		leaf(0, max_leaf, w[0], w[2], w[1]);
	}

	// Leaf 1: family, model, stepping as a signature, with its feature words.
	static void signature(uint32_t sig, uint32_t edx = 0, uint32_t ecx = 0, uint32_t ebx = 0)
	{
		leaf(1, sig, ebx, ecx, edx);
	}

	static void brand(const char *text)
	{
		char b[48] = {};
		memcpy(b, text, strlen(text) < 48 ? strlen(text) : 48);
		const uint32_t *w = (const uint32_t *)b;
		leaf(0x80000002, w[0], w[1], w[2], w[3]);
		leaf(0x80000003, w[4], w[5], w[6], w[7]);
		leaf(0x80000004, w[8], w[9], w[10], w[11]);
	}

	cpuinfo_x86 saved_boot;
	u32 saved_cleared[NCAPINTS], saved_set[NCAPINTS];
	const cpu_dev *saved_this_cpu;
	int saved_siblings;
	unsigned short saved_leaves;
	unsigned long saved_cr4_features;
	int saved_loglevel, saved_panic_on_oops, saved_kstack, saved_cachesize;
	unsigned int saved_code_bytes;
};
