// The processor's cache line, which records shared between CPUs are aligned to.
#pragma once

#define L1_CACHE_BYTES 32
