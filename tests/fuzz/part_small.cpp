// The small readers (Acorn ICS, SGI, OSF, Sun, Amiga, Atari, Mac, Ultrix, Karma) over a disk
// made of the input; the switch byte's high bits choose the reader.
#include "part_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const part_reader_fn readers[] = {adfspart_check_ICS, sgi_partition,    osf_partition,
						 sun_partition,      amiga_partition,  atari_partition,
						 mac_partition,      ultrix_partition, karma_partition};
	if (size < 1)
		return 0;
	part_fuzz_run(data, size, readers[(data[0] >> 4) % (sizeof(readers) / sizeof(readers[0]))]);
	return 0;
}
