// Host twins of the tickless hooks the interrupt layer calls: what the tests can read of them.
#pragma once

// The entropy hooks' twins are the pool stand-in's.
#include "random_host.h"

#include <quorv/ktime.h>

// The time to the next timer the idle governors are told (0 after each test).
void host_set_sleep_length(ktime_t ns);
