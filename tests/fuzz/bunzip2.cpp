// Arbitrary bytes as a bzip2 stream.
// Seeds: printf 'hello hello hello bzip2\n' | bzip2 -9 > corpus/bunzip2/hello.bz2
//        printf 'hello hello hello bzip2 aaaaaaaaaaaaaaaaaaaaaaaa\n' | bzip2 -1 > corpus/bunzip2/run.bz2
#include "decompress_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	decompress_driver::run(bunzip2, data, size);
	return 0;
}
