// Beancounters (placeholder until the beancounter engine exists), and the host's own record.
#include <quorv/beancounter.h>

extern "C" {
user_beancounter ub0 = {
	.ub_refcount = {1},
	.ub_uid = 0,
	.parent = nullptr,
};

void ub_init_early(void) {}
void ub_init_late(void) {}
void ub_init_pbc(void) {}
}
