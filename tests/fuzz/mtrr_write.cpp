// Arbitrary lines written to /proc/mtrr on a processor with eight variable registers: every
// write returns its length or an error, use counts never go negative, and the listing stays
// well formed (a size and a known type name on every line).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host_kernel.h"
#include "paravirt_host.h"

#include <asm/cpufeature.h>
#include <quorv/fs.h>
#include <quorv/seq_file.h>

#include "../../arch/x86/kernel/cpu/mtrr/mtrr.h"

namespace {

void machine(void)
{
	host_cpu_reset();
	memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	boot_cpu_data.x86 = 6;
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_MTRR);
	host_msr_set(MTRRcap_MSR, 0x508);
	host_msr_set(MTRRdefType_MSR, 0xc06);
	for (int i = 0; i < 16; i++)
		host_msr_set(0x200 + i, 0);
	host_msr_set(0x200, 0x80000000);
	host_msr_set(0x201, 0xf80000800ULL);
	for (int msr : {0x250, 0x258, 0x259, 0x268, 0x269, 0x26a, 0x26b, 0x26c, 0x26d, 0x26e, 0x26f})
		host_msr_set(msr, 0x0606060606060606ULL);
	mtrr_bp_init();
}

bool listing_ok(file *f)
{
	char buf[2048];
	f->f_pos = 0;
	ssize_t n = seq_read(f, buf, sizeof(buf) - 1, &f->f_pos);
	if (n < 0)
		return false;
	buf[n] = '\0';
	for (char *line = buf; *line;) {
		char *end = strchr(line, '\n');
		if (!end || strncmp(line, "reg0", 4) || !strstr(line, "size=") || strstr(line, ": ?"))
			return false;
		line = end + 1;
	}
	return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	host_reset();
	machine();
	file f{};
	if (mtrr_fops.open(nullptr, &f) != 0)
		__builtin_trap();
	// Each byte 0xff starts another write.
	size_t start = 0;
	for (size_t i = 0; i <= size; i++) {
		if (i < size && data[i] != 0xff)
			continue;
		std::string cmd((const char *)data + start, i - start);
		start = i + 1;
		ssize_t r = mtrr_fops.write(&f, cmd.data(), cmd.size(), &f.f_pos);
		if (r != (ssize_t)cmd.size() && (r >= 0 || r < -4095))
			__builtin_trap();
		for (unsigned int reg = 0; reg < num_var_ranges; reg++)
			if (mtrr_usage_table[reg] < 0)
				__builtin_trap();
	}
	if (!listing_ok(&f))
		__builtin_trap();
	mtrr_fops.release(nullptr, &f);
	return 0;
}
