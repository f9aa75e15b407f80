// What cache dropping asked of the page cache.
#pragma once

struct address_space;

// Whole mappings asked to drop their clean pages since the start of the test.
int host_invalidated_mappings();
address_space *host_last_invalidated();
