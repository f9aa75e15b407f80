// Shows the PM QoS targets as parameters: what power-saving code would honour.
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/pm_qos_params.h>
#include <quorv/sprintf.h>

namespace {
int target_get(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%d", pm_qos_requirement((int)(unsigned long)kp->arg));
}
int target_set(const char *, kernel_param *) { return -EPERM; }
}  // namespace
module_param_call(cpu_dma_latency, target_set, target_get, PM_QOS_CPU_DMA_LATENCY, 0444);
module_param_call(network_throughput, target_set, target_get, PM_QOS_NETWORK_THROUGHPUT, 0444);
MODULE_LICENSE("GPL");
