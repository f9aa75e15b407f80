// The host stand-ins for the image's section bounds (see sections_host.cpp): fixed-size
// tables a test fills completely, and blocks of memory standing for core and init text.
#pragma once

#define HOST_EX_TABLE_ENTRIES 16
#define HOST_BUG_TABLE_ENTRIES 8
#define HOST_TEXT_BYTES 0x100000

// A page of memory at a kernel address (0xc0000000 and up), for code that refuses to read
// below it; mapped on first use and kept for the rest of the run.
#define HOST_KERNEL_PAGE_ADDRESS 0xc0000000UL
unsigned char *host_kernel_page();
