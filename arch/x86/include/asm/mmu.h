// The architecture part of an address space: its local descriptor table and its vDSO.
#pragma once

#include <quorv/mutex.h>

extern "C" {
struct desc_struct;

struct mm_context_t {
	void *ldt;  // the table, or null
	int size;  // entries of 8 bytes
	mutex lock;  // guards growing and copying the table
	void *vdso;  // user address of the vDSO, null when none
};
}
