// Host twins of the tickless hooks the interrupt layer calls: what the tests can read of them.
#pragma once

// The entropy hooks' twins are the pool stand-in's.
#include "random_host.h"
