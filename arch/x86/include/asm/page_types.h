// Page size of the architecture: 4 KB pages.
#pragma once

#ifndef PAGE_SHIFT
#define PAGE_SHIFT 12
#endif
