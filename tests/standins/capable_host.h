// A capability check that tests control, for code whose privilege checks are not under test.
#pragma once

// Whether capable() grants every capability (true at the start of a test).
void host_set_capable(bool allowed);
// Grants only the capabilities whose bits are set in held (bit n: capability n).
void host_set_capabilities(unsigned long long held);
