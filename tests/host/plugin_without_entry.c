/* A library that is no plugin: it has no conf_init. */
int plugin_without_entry_marker(void) { return 1; }
