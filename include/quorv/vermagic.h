// The version magic: the release and the build options a module must have been built with.
#pragma once

#ifndef QUORV_VERSION
#define QUORV_VERSION "0.1"
#endif
// The release as a number: major * 65536 + minor * 256 + sublevel.
#define QUORV_VERSION_CODE ((0 << 16) + (1 << 8) + 0)
#define VERMAGIC_STRING QUORV_VERSION " SMP mod_unload 686 "
