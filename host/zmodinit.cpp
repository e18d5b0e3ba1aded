// zmodinit: the module initialisation that mcn_main runs after keeping the host context and the
// module handle. The module keeps no other state of its own between runs, so there is nothing
// to prepare.
void zmodinit() {}
