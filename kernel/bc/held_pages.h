// The held values derived from a beancounter's page counters; each is recomputed under the
// beancounter's lock whenever one of its parts changes.
#pragma once

#include <quorv/beancounter.h>

// Raises maxheld and lowers minheld to the resource's held value.
void ub_adjust_maxheld(user_beancounter *ub, int resource);
// privvmpages held from its parts; shared memory and the unused count live on the top only.
void ub_update_privvm_locked(user_beancounter *ub);
