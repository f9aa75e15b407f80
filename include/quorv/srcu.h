// Sleepable read-copy-update: readers bracket a section with an index, writers wait for
// every section that started before them to end.
#pragma once

#include <quorv/types.h>

extern "C" {
struct srcu_struct {
	int completed;      // grace periods begun; its low bit picks the readers' counter
	int nr_readers[2];  // readers inside a section, per counter
};

int init_srcu_struct(srcu_struct *sp);
void cleanup_srcu_struct(srcu_struct *sp);
int srcu_read_lock(srcu_struct *sp);
void srcu_read_unlock(srcu_struct *sp, int idx);
void synchronize_srcu(srcu_struct *sp);
}
