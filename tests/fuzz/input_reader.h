// Reading a fuzz input as a stream of small fields: past its end every field reads as zero,
// so that a run of operations ends with the input whatever its length.
#pragma once

#include <cstdint>
#include <initializer_list>

struct input_reader {
	const uint8_t *p, *end;
	bool empty() const { return p == end; }
	unsigned byte() { return p < end ? *p++ : 0; }
	unsigned word() { return byte() | byte() << 8; }
	unsigned quad() { return word() | word() << 16; }
};

// Whether a call's result is one of the errors it may give.
inline bool one_of(long rc, std::initializer_list<long> errors)
{
	for (long e : errors)
		if (rc == e)
			return true;
	return false;
}
