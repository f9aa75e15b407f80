// The sysinfo call: uptime, load, task count and memory, as a container sees them.
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>
#include <quorv/sysinfo.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>
#include <quorv/virtinfo.h>

namespace {

// The load averages keep 11 fraction bits; the record wants 16.
constexpr int load_shift = 5;

// Old callers read the memory fields in bytes: scale to mem_unit 1 while nothing overflows.
void scale_to_bytes(sysinfo *info)
{
	unsigned long mem_total = info->totalram + info->totalswap;
	if (mem_total < info->totalram || mem_total < info->totalswap)
		return;
	unsigned bitcount = 0;
	unsigned mem_unit = info->mem_unit;
	while (mem_unit > 1) {
		bitcount++;
		mem_unit >>= 1;
		unsigned long sav_total = mem_total;
		mem_total <<= 1;
		if (mem_total < sav_total)
			return;
	}
	info->mem_unit = 1;
	info->totalram <<= bitcount;
	info->freeram <<= bitcount;
	info->sharedram <<= bitcount;
	info->bufferram <<= bitcount;
	info->totalswap <<= bitcount;
	info->freeswap <<= bitcount;
	info->totalhigh <<= bitcount;
	info->freehigh <<= bitcount;
}

}  // namespace

extern "C" {

int do_sysinfo(sysinfo *info)
{
	memset(info, 0, sizeof(*info));
	timespec tp;
	ktime_get_ts(&tp);
	monotonic_to_bootbased(&tp);
	info->uptime = tp.tv_sec + (tp.tv_nsec ? 1 : 0);

	ve_struct *ve = get_exec_env();
	if (!ve_is_super(ve)) {
		info->uptime -= ve->start_timespec.tv_sec;
		info->procs = (unsigned short)__atomic_load_n(&ve->pcounter.counter, __ATOMIC_RELAXED);
		get_avenrun_ve(ve, info->loads, 0, load_shift);
	} else {
		get_avenrun(info->loads, 0, load_shift);
		info->procs = (unsigned short)nr_threads;
	}

	si_meminfo(info);
	si_swapinfo(info);
	if (virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_SYSINFO, info) & 2)
		return 0;
	scale_to_bytes(info);
	return 0;
}

long sys_sysinfo(sysinfo __user *info)
{
	sysinfo val;
	do_sysinfo(&val);
	if (copy_to_user(info, &val, sizeof(val)))
		return -EFAULT;
	return 0;
}
}
