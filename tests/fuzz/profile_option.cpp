// Arbitrary values of the profiler's boot option ("profile="), through the boot-option table
// as start-up would call it: the handler stays inside the string, chooses one of the kinds
// or none, and leaves a slot shift whose step and slot arithmetic cannot overflow.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host_kernel.h"

#include <quorv/init.h>
#include <quorv/profile.h>

namespace {
obs_kernel_param *profile_option()
{
	for (obs_kernel_param *p = setup_table_begin(); p < setup_table_end(); p++)
		if (!strcmp(p->str, "profile="))
			return p;
	return nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static obs_kernel_param *const option = (host_reset(), profile_option());
	if (!option)
		__builtin_trap();
	if (size > 256)
		return 0;
	host_log_reset();
	// An exact-size, terminated copy.
	std::string value((const char *)data, size);
	char *copy = new char[size + 1];
	memcpy(copy, value.c_str(), size + 1);
	prof_on = 0;
	prof_shift = 0;
	option->setup_func(copy);
	delete[] copy;
	if (prof_on != 0 && prof_on != CPU_PROFILING && prof_on != SCHED_PROFILING && prof_on != KVM_PROFILING)
		__builtin_trap();
	if (prof_shift < 0 || prof_shift > 31)
		__builtin_trap();
	prof_on = 0;
	prof_shift = 0;
	return 0;
}
