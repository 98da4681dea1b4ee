/*
 * The ways the contract-only host can break its contract, in one table:
 * each fault's name, what the host then does, and the promise of the
 * conformance report that it breaks first ("" for one that breaks none: the
 * refusals the contract table arms, which the plugin must live with, and
 * a host's own output).
 *
 * A fault is switched on by name, with QSP_CONTRACT_HOST_FAULT when the
 * library is loaded, or with trelm_faults(); several at once are separated
 * by commas. "refuse" and "take_and_answer" name a call and which of its
 * calls: "refuse:on_new@2" (the second registration of on_new),
 * "refuse:trelm_conf_dup_filter@1". Besides these rows there is one
 * "drop_<hook>" for each kind of the table of hook kinds: the registration
 * answers 0 and the hook is never called, which breaks that hook's
 * registration promise. The conformance report's tests are made from both
 * tables, one test and one expected file (<name>.expected) for each fault
 * with a promise. Compiles as C and as C++.
 */
#ifndef CONTRACT_HOST_FAULTS_H
#define CONTRACT_HOST_FAULTS_H

/* clang-format off */
#define CONTRACT_HOST_FAULTS(X)                                                                    \
    X(refuse, "refuses the registration named, with TRELM_RESP_ERR_REFUSED and without taking it, and " \
      "for trelm_conf_dup_filter, gives no copy", "")                                             \
    X(take_and_answer, "takes the registration named and answers TRELM_RESP_ERR_REFUSED all the "  \
      "same", "")                                                                                  \
    X(no_conf_init, "opens a plugin but never calls its conf_init",                               \
      "loading the plugin calls its conf_init once, with that configuration")                      \
    X(set_applied_first, "stores a value before the on_conf_set hooks are asked, and puts the "    \
      "old one back when one answers",                                                             \
      "every property set reaches on_conf_set, with its name and value, before the host "        \
      "applies it, a name set again too")  \
    X(set_again_skips_interceptors, "stores a name the configuration holds already without "       \
      "asking the hooks",                                                                          \
      "every property set reaches on_conf_set, with its name and value, before the host "        \
      "applies it, a name set again too")  \
    X(unknown_drops_value, "does not store a value every hook answered TRELM_CONF_UNKNOWN for",    \
      "a property every on_conf_set answers TRELM_CONF_UNKNOWN for goes on to the next one and "   \
      "is stored as set")                                                                          \
    X(unknown_stops_chain, "stores a value a hook answered TRELM_CONF_UNKNOWN for without asking " \
      "the hooks after it",                                                                        \
      "a property every on_conf_set answers TRELM_CONF_UNKNOWN for goes on to the next one and "   \
      "is stored as set")                                                                          \
    X(refused_value_stored, "stores a value a hook refused all the same",                          \
      "a property on_conf_set refuses is refused with its text, in the error buffer the program "  \
      "gave, and not stored")                                                                      \
    X(filter_leaves_out_more, "leaves the names beginning with \"session.\" out of a filtered "    \
      "copy too",                                                                                  \
      "trelm_conf_dup_filter gives the private copy every property of its configuration but the " \
      "names its filter leaves out")                                                               \
    X(filter_keeps_plugin_list, "keeps \"plugin.library.paths\" in a filtered copy whatever the "  \
      "filter says, and loads the plugins it names, as a set of that list does",                   \
      "trelm_conf_dup_filter gives the private copy every property of its configuration but the " \
      "names its filter leaves out")                                                               \
    X(filter_ignored, "keeps every name in a filtered copy, and loads nothing more",               \
      "trelm_conf_dup_filter gives the private copy every property of its configuration but the " \
      "names its filter leaves out")                                                               \
    X(dup_twice, "runs the on_conf_dup hooks twice for each unfiltered copy",                      \
      "each copy calls on_conf_dup once per registration, with the new and the old "               \
      "configuration and the copy's filter")                                                       \
    X(new_twice, "runs the on_new hooks twice for each creation",                                  \
      "each client creation calls on_new once per registration, with that client")                 \
    X(private_sets_dropped, "answers TRELM_CONF_OK to a set on a filtered copy and stores nothing", \
      "trelm_conf_set on the private copy sets the property: each value published at a creation "  \
      "is the last one set")                                                                       \
    X(no_events, "lets no client event reach a hook",                                              \
      "trelm_interceptor_add_on_send takes on_send and calls it at each of its client's events, "  \
      "with that client's record")                                                                 \
    X(on_send_wrong_record, "gives the on_send hooks another opaque value",                         \
      "trelm_interceptor_add_on_send takes on_send and calls it at each of its client's events, "  \
      "with that client's record")                                                                 \
    X(copy_client_gets_original_record, "gives the on_consume and on_commit hooks of a client of " \
      "a plain copy the record of the copy's source",                                              \
      "trelm_interceptor_add_on_consume takes on_consume and calls it at each of its client's "    \
      "events, with that client's record")                                                         \
    X(first_destroy_skips_on_destroy, "runs no on_destroy hook for the first client destroyed",     \
      "trelm_interceptor_add_on_destroy takes on_destroy and calls it at each of its client's "    \
      "events, with that client's record")                                                         \
    X(ack_values_zeroed, "gives the on_acknowledgement hooks err and partition 0",                  \
      "on_acknowledgement gets the err and partition the host delivered, at values across the "    \
      "range of their type")                                                                                      \
    X(offset_truncated, "gives the on_consume hooks the offset cut to 32 bits",                     \
      "on_consume gets the partition and offset the host delivered, at values across the range "   \
      "of their type")                                                                             \
    X(commit_err_dropped, "gives the on_commit hooks err 0",                                        \
      "on_commit gets the err the host delivered, at values across the range of its type")         \
    X(client_destroy_after_conf, "runs a client's on_destroy hooks after its configuration is "    \
      "destroyed",                                                                                 \
      "each destroy calls on_conf_destroy once per registration, and no hook with that record "    \
      "afterwards")                                                                                \
    X(conf_destroy_twice, "runs the on_conf_destroy hooks twice for each destroy",                  \
      "each destroy calls on_conf_destroy once per registration, and no hook with that record "    \
      "afterwards")                                                                                \
    X(destroy_hangs, "never returns from destroying a client",                                     \
      "trelm_interceptor_add_on_destroy takes on_destroy and calls it at each of its client's "    \
      "events, with that client's record") \
    X(set_value_cut, "gives the on_conf_set hooks a value cut to its first 3 bytes",               \
      "every property set reaches on_conf_set, with its name and value, before the host "        \
      "applies it, a name set again too")                                                  \
    X(own_names_stored_first, "stores a value of a name beginning with "                           \
      "\"quillstone_probe.config\" before the hooks are asked, and keeps it",                       \
      "every property set reaches on_conf_set, with its name and value, before the host "        \
      "applies it, a name set again too")                                                  \
    X(errstr_size_overstated, "gives the on_conf_set hooks an errstr_size 64 bytes larger than "   \
      "the caller's",                                                                              \
      "a property on_conf_set refuses is refused with its text, in the error buffer the program "  \
      "gave, and not stored")                                                                      \
    X(dup_wrong_old_conf, "gives the on_conf_dup hooks the copy as the old configuration too",     \
      "each copy calls on_conf_dup once per registration, with the new and the old "               \
      "configuration and the copy's filter")                                                       \
    X(dup_wrong_filter_cnt, "gives the on_conf_dup hooks a filter count one more than the "        \
      "copy's",                                                                                    \
      "each copy calls on_conf_dup once per registration, with the new and the old "               \
      "configuration and the copy's filter")                                                       \
    X(new_wrong_client, "gives the on_new hooks a spare client in place of the one made",          \
      "each client creation calls on_new once per registration, with that client")                 \
    X(ack_partition_through_float, "gives the on_acknowledgement hooks the partition through a "   \
      "float",                                                                                     \
      "on_acknowledgement gets the err and partition the host delivered, at values across the "    \
      "range of their type")                                                                       \
    X(consume_offset_through_double, "gives the on_consume hooks the offset through a double",     \
      "on_consume gets the partition and offset the host delivered, at values across the range "   \
      "of their type")                                                                             \
    X(destroy_hooks_at_creation, "runs a client's on_destroy hooks at its creation too",           \
      "the host calls no hook of the plugin, and no conf_init, at a step where none is due")       \
    X(commit_at_consume, "runs a client's on_commit hooks at each consume too",                    \
      "the host calls no hook of the plugin, and no conf_init, at a step where none is due")       \
    X(copy_loads_plugin_again, "calls the conf_init of a plain copy's plugins for the copy",        \
      "the host calls no hook of the plugin, and no conf_init, at a step where none is due")       \
    X(filtered_copies_leak, "never releases a filtered copy",                                       \
      "trelm_conf_destroy releases what the host made: over repeated lifecycles the memory in use " \
      "does not grow")                                                                             \
    X(closes_stdout, "closes standard output when a client is made",                               \
      "standard output and standard error stay open for the plugin's lines")                       \
    X(host_prints, "prints lines of its own on standard output and standard error, some like the " \
      "plugin's", "")
/* clang-format on */

#endif /* CONTRACT_HOST_FAULTS_H */
