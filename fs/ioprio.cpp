// I/O priorities: what the block core needs while the priority calls are not built.
#include <quorv/blkdev.h>

namespace {

constexpr int ioprio_class_shift = 13;
constexpr int ioprio_class_none = 0;
constexpr int ioprio_class_be = 2;
constexpr int ioprio_norm = 4;

int ioprio_class(unsigned short v) { return v >> ioprio_class_shift; }
int ioprio_data(unsigned short v) { return v & ((1 << ioprio_class_shift) - 1); }

}  // namespace

extern "C" int ioprio_best(unsigned short aprio, unsigned short bprio)
{
	// No class means best effort at the normal level.
	if (ioprio_class(aprio) == ioprio_class_none)
		aprio = (unsigned short)((ioprio_class_be << ioprio_class_shift) | ioprio_norm);
	if (ioprio_class(bprio) == ioprio_class_none)
		bprio = (unsigned short)((ioprio_class_be << ioprio_class_shift) | ioprio_norm);
	int aclass = ioprio_class(aprio), bclass = ioprio_class(bprio);
	if (aclass == bclass)
		return ioprio_data(aprio) < ioprio_data(bprio) ? aprio : bprio;
	return aclass < bclass ? aprio : bprio;
}
