// The cache of open-file objects, apart from the file code so that the beancounters can
// size a file's charge without pulling that code in.
#include <quorv/file.h>

extern "C" {
kmem_cache *filp_cachep;
}
