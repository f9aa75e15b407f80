// Kernel device numbers (u32): major in the top 12 bits, minor in the low 20.
#pragma once

#include <quorv/types.h>


#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#ifndef MAJOR
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))
#endif
