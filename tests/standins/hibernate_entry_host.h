// The host's hibernation entry: how often a restore jumped into a loaded image.
#pragma once

extern int host_restore_image_calls;
