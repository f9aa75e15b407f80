// Host twins of the interrupt layer's pending services: what the tests can read of them.
#pragma once

// The entropy hooks' twins are the pool stand-in's.
#include "random_host.h"
