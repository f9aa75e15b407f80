// The names /proc/cpuinfo gives the capability bits and the power-management bits; a bit
// without a name is tested but never printed.
#include <asm/cpufeature.h>

extern "C" {
// Indexed by feature number, word * 32 + bit, with eight names to a row and four rows to a word.
// "nonstop_tsc" opens the last row of word 3, so it is bit 24 there and entry 3 * 32 + 24 = 120.
// An unused bit needs its nullptr, since leaving one out would shift every later name onto the
// wrong feature. Entry 31 is "pbe"; init_amd and init_centaur clear that bit, which would
// otherwise show under this name, while "3dnow" is entry 63.
const char *const x86_cap_flags[NCAPFLAGS] = {
	// Word 0.
	"fpu", "vme", "de", "pse", "tsc", "msr", "pae", "mce",
	"cx8", "apic", nullptr, "sep", "mtrr", "pge", "mca", "cmov",
	"pat", "pse36", "pn", "clflush", nullptr, "dts", "acpi", "mmx",
	"fxsr", "sse", "sse2", "ss", "ht", "tm", "ia64", "pbe",
	// Word 1.
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, "syscall", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, "mp", "nx", nullptr, "mmxext", nullptr,
	nullptr, "fxsr_opt", "pdpe1gb", "rdtscp", nullptr, "lm", "3dnowext", "3dnow",
	// Word 2.
	"recovery", "longrun", nullptr, "lrti", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	// Word 3.
	"cxmmx", "k6_mtrr", "cyrix_arr", "centaur_mcr", nullptr, nullptr, nullptr, nullptr,
	"constant_tsc", "up", nullptr, "arch_perfmon", "pebs", "bts", nullptr, nullptr,
	"rep_good", nullptr, nullptr, nullptr, "nopl", "amdc1e", "xtopology", "tsc_reliable",
	"nonstop_tsc", nullptr, "extd_apicid", "amd_dcm", "aperfmperf", nullptr, nullptr, nullptr,
	// Word 4.
	"pni", "pclmulqdq", "dtes64", "monitor", "ds_cpl", "vmx", "smx", "est",
	"tm2", "ssse3", "cid", nullptr, "fma", "cx16", "xtpr", "pdcm",
	nullptr, nullptr, "dca", "sse4_1", "sse4_2", "x2apic", "movbe", "popcnt",
	nullptr, "aes", "xsave", nullptr, "avx", nullptr, nullptr, "hypervisor",
	// Word 5.
	nullptr, nullptr, "rng", "rng_en", nullptr, nullptr, "ace", "ace_en",
	"ace2", "ace2_en", "phe", "phe_en", "pmm", "pmm_en", nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	// Word 6.
	"lahf_lm", "cmp_legacy", "svm", "extapic", "cr8_legacy", "abm", "sse4a", "misalignsse",
	"3dnowprefetch", "osvw", "ibs", "xop", "skinit", "wdt", nullptr, nullptr,
	nullptr, nullptr, nullptr, "nodeid_msr", nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	// Word 7.
	"ida", "arat", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	// Word 8.
	"tpr_shadow", "vnmi", "flexpriority", "ept", "vpid", nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Indexed by bit number, so "hwpstate" belongs to bit 7. Bit 8 of x86_power is the one
// early_init_amd turns into the constant_tsc and nonstop_tsc features. Entries 9 to 31 have no
// initialiser and are therefore null, so a reader must check before printing.
const char *const x86_power_flags[32] = {
	"ts", "fid", "vid", "ttp", "tm", "stc", "100mhzsteps", "hwpstate", "",
};
}
