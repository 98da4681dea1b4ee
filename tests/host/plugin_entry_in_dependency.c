/* A library that is no plugin, though a library it needs has a conf_init. */
int plugin_entry_in_dependency_marker(void) { return 1; }
