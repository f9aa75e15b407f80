// Least common multiple.
#pragma once

extern "C" unsigned long lcm(unsigned long a, unsigned long b);
