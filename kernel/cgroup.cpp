// Control-group frame (placeholder until the containers issue).

extern "C" {
void cgroup_init_early(void) {}
int cgroup_init(void) { return 0; }
}
