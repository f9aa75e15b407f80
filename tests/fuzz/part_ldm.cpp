// Dynamic-disk databases over a disk made of the input.
#include "part_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	part_fuzz_run(data, size, ldm_partition);
	return 0;
}
