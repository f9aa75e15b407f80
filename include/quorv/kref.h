// Reference counts with a release callback run when the last reference goes.
#pragma once

#include <quorv/types.h>

struct kref {
	atomic_t refcount;
};

extern "C" {
// Count 1.
void kref_init(kref *k);
// Count n.
void kref_set(kref *k, int num);
// One more reference; taking one on a released object warns.
void kref_get(kref *k);
// Drops a reference; 1 when it was the last and release ran.
int kref_put(kref *k, void (*release)(kref *));
}
