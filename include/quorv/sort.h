// In-place heap sort of an array: no allocation, not stable.
#pragma once

#include <quorv/types.h>

extern "C" {
// Sorts num elements of size bytes ascending by cmp. swap exchanges two elements; null picks
// a plain exchange of the bytes.
void sort(void *base, size_t num, size_t size, int (*cmp)(const void *, const void *),
	  void (*swap)(void *, void *, int size));
}
