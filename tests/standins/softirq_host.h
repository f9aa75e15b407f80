// Host bottom-half state: how often the calling thread has bottom halves disabled.
#pragma once

int host_bh_disable_count(void);
