// Bank status words as a machine check reports them, graded by the ordered rules: every
// status gets a grade and a message, a bank that is not valid is never more than ignored, a
// corrupted processor context always stops the machine, nothing grades "action required",
// and a lower tolerance never softens a grade.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <asm/mce.h>

extern "C" int mce_ser;

namespace {
void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

constexpr uint64_t VAL = 1ULL << 63, EN = 1ULL << 60, PCC = 1ULL << 57;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	struct input {
		uint64_t status;
		uint64_t ip;
		uint8_t mcgstatus, cs, ser;
	} in = {};
	if (size < sizeof(in))
		return 0;
	memcpy(&in, data, sizeof(in));
	mce m = {};
	m.status = in.status;
	m.mcgstatus = in.mcgstatus & 7;
	m.ip = in.ip;
	m.cs = in.cs;
	mce_ser = in.ser & 1;

	int previous = -1;
	for (int tolerant = 3; tolerant >= 0; tolerant--) {
		const char *msg = nullptr;
		int grade = mce_severity(&m, tolerant, &msg);
		check(msg && *msg);
		check(grade >= MCE_NO_SEVERITY && grade <= MCE_PANIC_SEVERITY && grade != MCE_AR_SEVERITY);
		if (!(m.status & VAL))
			check(grade == MCE_NO_SEVERITY && !strcmp(msg, "Invalid"));
		if ((m.status & (VAL | EN | PCC)) == (VAL | EN | PCC))
			check(grade == MCE_PANIC_SEVERITY);
		check(grade >= previous);
		previous = grade;
	}
	return 0;
}
