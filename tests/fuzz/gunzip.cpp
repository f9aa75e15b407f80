// Arbitrary bytes as a gzip member.
// Seeds: printf 'hello hello hello gzip\n' | gzip -9 -n > corpus/gunzip/hello.gz
//        (and a copy with the FNAME flag set and a name inserted).
#include "decompress_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	decompress_driver::run(gunzip, data, size);
	return 0;
}
