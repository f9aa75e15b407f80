// The offset and drift between a timecounter and a system clock, estimated from samples taken
// in tight windows: the shortest windows are the most trustworthy.
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/math64.h>
#include <quorv/slab.h>
#include <quorv/timecompare.h>

namespace {
struct sample {
	s64 offset;
	s64 duration_target;
};

constexpr int LOCAL_SAMPLES = 10;
constexpr int MAX_ATTEMPTS = 100000;
}

extern "C" {

u64 timecompare_transform(timecompare *sync, u64 source_tstamp)
{
	u64 target_tstamp = source_tstamp + sync->offset;
	s64 delta = (s64)(source_tstamp - sync->last_update);
	target_tstamp += (u64)((delta * sync->skew) >> TIMECOMPARE_SKEW_RESOLUTION);
	return target_tstamp;
}
EXPORT_SYMBOL(timecompare_transform);

int timecompare_offset(timecompare *sync, s64 *offset, u64 *source_tstamp)
{
	sample buffer[LOCAL_SAMPLES];
	sample *samples = buffer;
	int num_samples = sync->num_samples;
	u64 start_source = 0, end_source = 0;
	int used;
	int index = 0;

	if (num_samples > LOCAL_SAMPLES) {
		// A count whose array size does not fit is served like a failed allocation.
		if ((size_t)num_samples <= ~(size_t)0 / sizeof(*samples))
			samples = (sample *)kmalloc(sizeof(*samples) * num_samples, GFP_ATOMIC);
		else
			samples = nullptr;
		if (!samples) {
			samples = buffer;
			num_samples = LOCAL_SAMPLES;
		}
	}

	for (int i = 0; i < MAX_ATTEMPTS && index < num_samples; i++) {
		s64 start = sync->target();
		u64 ts = timecounter_read(sync->source);
		s64 end = sync->target();
		if (!i)
			start_source = ts;
		end_source = ts;

		if (end - start < 0)
			continue;
		// A symmetric delay: the source was read half-way through the window.
		s64 off = (end + start) / 2 - (s64)ts;
		s64 duration = end - start;
		int pos = index;
		while (pos > 0 && samples[pos - 1].duration_target > duration) {
			samples[pos] = samples[pos - 1];
			pos--;
		}
		samples[pos] = sample{off, duration};
		index++;
	}
	*source_tstamp = (end_source + start_source) / 2;

	// The quarter with the longest windows are outliers.
	used = index * 3 / 4;
	if (!used)
		used = index;
	if (used) {
		s64 off = 0;
		for (int i = 0; i < used; i++)
			off += samples[i].offset;
		*offset = div_s64(off, used);
	}

	if (samples != buffer)
		kfree(samples);
	return used;
}
EXPORT_SYMBOL(timecompare_offset);

void __timecompare_update(timecompare *sync, u64 source_tstamp)
{
	s64 offset;
	u64 average_time;

	if (!timecompare_offset(sync, &offset, &average_time))
		return;

	if (!sync->last_update) {
		sync->last_update = average_time;
		sync->offset = offset;
		sync->skew = 0;
		return;
	}

	s64 delta_nsec = (s64)(average_time - sync->last_update);
	// A longer interval gives a more accurate skew; a very short one none at all.
	if (delta_nsec >= 10000) {
		s64 delta_offset_nsec = offset - sync->offset;
		s64 skew = delta_offset_nsec * ((s64)1 << TIMECOMPARE_SKEW_RESOLUTION);
		u64 divisor = (u64)delta_nsec;
		while (divisor >> 32) {
			skew = skew / 2;
			divisor >>= 1;
		}
		u64 magnitude = div_u64(skew < 0 ? -(u64)skew : (u64)skew, (u32)divisor);
		skew = skew < 0 ? -(s64)magnitude : (s64)magnitude;
		// Smoothed, with the newest estimate weighted 3:1.
		sync->skew = (sync->skew + 3 * skew) / 4;
	}
	sync->last_update = average_time;
	sync->offset = offset;
}
EXPORT_SYMBOL(__timecompare_update);
}
