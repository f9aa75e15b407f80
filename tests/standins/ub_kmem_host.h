// Host beancounter charging of slab objects: every charge goes to one stand-in beancounter,
// whose charged bytes tests can read; charges can be refused.
#pragma once

struct user_beancounter;

// The beancounter charges are recorded against.
user_beancounter *host_ub();
// Bytes now charged, and the number of charges and uncharges made.
long host_ub_charged();
int host_ub_charges();
int host_ub_uncharges();
// Forgets the charges made so far (their owners stay recorded).
void host_ub_reset();
// Refuse every charge from now on (until the next test).
void host_ub_refuse(bool refuse);
