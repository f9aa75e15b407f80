// The paravirtual clock reader: scales the TSC by the host's per-CPU record, retrying while
// the host rewrites it, and keeps readings from different CPUs from going backwards.
#include <asm/atomic64.h>
#include <asm/msr.h>
#include <quorv/math64.h>
#include <quorv/pvclock.h>
#include <quorv/time.h>

namespace {
// The largest reading returned so far, on any CPU.
atomic64_t last_value = {0};

struct pvclock_snapshot {
	u32 version;
	u64 tsc_timestamp;
	u64 system_time;
	u32 mul;
	s8 shift;
};

// Each field read once from memory the host rewrites; a torn 64-bit read is caught by the
// version check.
template <typename T>
T host_read(const T &field)
{
	return *(const volatile T *)&field;
}

inline void read_barrier() { __atomic_thread_fence(__ATOMIC_ACQUIRE); }

// A consistent copy: the version even and unchanged across the field reads.
pvclock_snapshot pvclock_get_snapshot(const pvclock_vcpu_time_info *src)
{
	pvclock_snapshot s;
	for (;;) {
		s.version = host_read(src->version);
		read_barrier();
		s.tsc_timestamp = host_read(src->tsc_timestamp);
		s.system_time = host_read(src->system_time);
		s.mul = host_read(src->tsc_to_system_mul);
		s.shift = host_read(src->tsc_shift);
		read_barrier();
		if (!(s.version & 1) && s.version == host_read(src->version))
			return s;
	}
}

// Left by shift, right when negative; a host's shift of 64 or more empties the value
// instead of being undefined.
u64 pvclock_shift(u64 v, int shift)
{
	if (shift <= -64 || shift >= 64)
		return 0;
	return shift < 0 ? v >> -shift : v << shift;
}

// (delta << shift) * mul >> 32: the upper 64 bits of the 96-bit product.
u64 pvclock_scale_delta(u64 delta, u32 mul, s8 shift)
{
	delta = pvclock_shift(delta, shift);
	u64 low = (u64)(u32)delta * mul;
	u64 high = (delta >> 32) * mul;
	return high + (low >> 32);
}

u64 pvclock_nsec(const pvclock_vcpu_time_info *src, u32 *version)
{
	pvclock_snapshot s = pvclock_get_snapshot(src);
	u64 delta = paravirt_read_tsc() - s.tsc_timestamp;
	*version = s.version;
	return s.system_time + pvclock_scale_delta(delta, s.mul, s.shift);
}
}

extern "C" {

u64 pvclock_clocksource_read(pvclock_vcpu_time_info *src)
{
	u32 version;
	u64 ret;
	do {
		ret = pvclock_nsec(src, &version);
		read_barrier();
	} while (version != host_read(src->version));

	u64 last = atomic64_read(&last_value);
	for (;;) {
		if (ret < last)
			return last;
		u64 seen = atomic64_cmpxchg(&last_value, last, ret);
		if (seen == last)
			return ret;
		last = seen;
	}
}

void pvclock_read_wallclock(pvclock_wall_clock *wall, pvclock_vcpu_time_info *vcpu, timespec *ts)
{
	u32 version, sec, nsec;
	do {
		version = host_read(wall->version);
		read_barrier();
		sec = host_read(wall->sec);
		nsec = host_read(wall->nsec);
		read_barrier();
	} while ((version & 1) || version != host_read(wall->version));

	u64 now = pvclock_clocksource_read(vcpu) + (u64)sec * NSEC_PER_SEC + nsec;
	u32 rem;
	u64 secs = div_u64_rem(now, NSEC_PER_SEC, &rem);
	set_normalized_timespec(ts, (long)secs, rem);
}

unsigned long pvclock_tsc_khz(pvclock_vcpu_time_info *src)
{
	u64 khz = 1000000ULL << 32;
	u32 mul = host_read(src->tsc_to_system_mul);
	s8 shift = host_read(src->tsc_shift);
	if (!mul)
		return 0;  // a record the host never filled
	do_div(khz, mul);
	khz = pvclock_shift(khz, -shift);
	return (unsigned long)(u32)khz;
}

void pvclock_resume(void) { atomic64_set(&last_value, 0); }
}
