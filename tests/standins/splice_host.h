// What the splice engine was asked by sendfile.
#pragma once

#include <stddef.h>

// Length of the last copy requested (0: none since the test began).
size_t host_spliced_len();
