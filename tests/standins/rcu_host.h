// What the host RCU stand-in shows a test.
#pragma once

// NMI sections the NMI handler entered and has not left yet.
int host_rcu_nmi_depth();
