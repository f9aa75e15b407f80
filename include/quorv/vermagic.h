// The version magic: the release and the build options a module must have been built with.
#pragma once

#ifndef QUORV_VERSION
#define QUORV_VERSION "0.1"
#endif
#define VERMAGIC_STRING QUORV_VERSION " SMP mod_unload 686 "
