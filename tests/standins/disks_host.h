// The disk registry's look-ups on the host: disks a test registers by name.
#pragma once

#include <string>

// A disk named name (the registry's form: "/" written as "!") with the given number of
// minors, at major:first_minor.
void host_add_disk(const std::string &name, unsigned major, unsigned first_minor, int minors);
