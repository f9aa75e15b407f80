// Host user pages as pages of one file: what a test reads of it and how it makes two of its
// addresses one page.
#pragma once

struct inode;

// The file behind the test's memory; it starts every test with one reference.
inode *host_user_file(void);
// From now until the test ends, the page at addr is the page at target (a second mapping of it).
void host_user_page_alias(const void *addr, const void *target);
