// Host beancounter charging of kernel memory: every slab object charge goes to one stand-in
// beancounter, whose charged bytes tests can read; charges can be refused. Every page block
// the real page allocator hands out is offered for charging first, so page charges show each
// successful request (its flags after the allowed-flags mask, and its order) and can refuse
// requests to simulate a shortage: the allocator then gives the block back and fails.
#pragma once

#include <quorv/types.h>

struct user_beancounter;

// The beancounter charges are recorded against.
user_beancounter *host_ub();
// Bytes now charged, and the number of charges and uncharges made.
long host_ub_charged();
int host_ub_charges();
int host_ub_uncharges();
// Forgets the charges made so far (their owners stay recorded).
void host_ub_reset();
// Refuse every object charge from now on (until the next test).
void host_ub_refuse(bool refuse);

// The next n page requests succeed and later ones fail (-1: no failures).
void host_pages_fail_after(int n);
// Requests for blocks larger than this order fail (-1: none do).
void host_pages_fail_above_order(int order);
// The flags and order of the last page request that found pages.
gfp_t host_last_page_gfp();
unsigned host_last_page_order();
// Runs fn inside every page request, where the allocator may sleep (nullptr: none).
void host_pages_on_request(void (*fn)());
