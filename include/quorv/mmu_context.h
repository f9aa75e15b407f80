// A kernel thread borrowing a user address space (and giving it back).
#pragma once

extern "C" {
struct mm_struct;

// Makes mm the calling kernel thread's address space and loads it.
void use_mm(mm_struct *mm);
// Drops it again: the CPU stays on it lazily until the next switch.
void unuse_mm(mm_struct *mm);
}
