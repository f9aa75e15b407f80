// The lock words themselves; the operations are in spinlock.h.
#pragma once

// A free rwlock's word: the readers' budget, which a writer takes whole. The lock's slow paths
// in assembly use it too; the rest of this header is C++.
#define RW_LOCK_BIAS 0x01000000

#ifndef __ASSEMBLER__
#include <quorv/types.h>

extern "C" {
struct raw_spinlock_t {
	volatile unsigned int slock;  // owner ticket in bits 0-7, next ticket in bits 8-15
};
struct spinlock_t {
	raw_spinlock_t raw_lock;
};
struct rwlock_t {
	volatile unsigned int lock;  // RW_LOCK_BIAS minus one per reader, or 0 with a writer
};
}
static_assert(sizeof(spinlock_t) == 4 && sizeof(rwlock_t) == 4);

#define __SPIN_LOCK_UNLOCKED(name) { { 0 } }
#define __RW_LOCK_UNLOCKED(name) { RW_LOCK_BIAS }
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)
#define DEFINE_RWLOCK(x) rwlock_t x = __RW_LOCK_UNLOCKED(x)
#endif
