// Time records and wall-clock records a host writes, any bytes, read at any TSC: the reader
// neither faults nor divides by zero nor shifts past the width, and what it returns never
// goes backwards while it is not reset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "paravirt_host.h"

#include <quorv/pvclock.h>
#include <quorv/time.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	pvclock_resume();
	uint64_t last = 0;
	while (size >= sizeof(pvclock_vcpu_time_info) + sizeof(pvclock_wall_clock) + 8) {
		pvclock_vcpu_time_info rec;
		pvclock_wall_clock wall;
		uint64_t tsc;
		memcpy(&rec, data, sizeof(rec));
		memcpy(&wall, data + sizeof(rec), sizeof(wall));
		memcpy(&tsc, data + sizeof(rec) + sizeof(wall), 8);
		data += sizeof(rec) + sizeof(wall) + 8;
		size -= sizeof(rec) + sizeof(wall) + 8;
		// A host always finishes its update: the versions read even.
		rec.version &= ~1u;
		wall.version &= ~1u;
		host_tsc_set(tsc, 0);
		uint64_t now = pvclock_clocksource_read(&rec);
		if (now < last)
			abort();
		last = now;
		timespec ts;
		pvclock_read_wallclock(&wall, &rec, &ts);
		if (ts.tv_nsec < 0 || ts.tv_nsec >= NSEC_PER_SEC)
			abort();
		(void)pvclock_tsc_khz(&rec);
	}
	return 0;
}
