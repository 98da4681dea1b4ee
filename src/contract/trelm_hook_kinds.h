/*
 * The kinds of interceptor of the host contract, in one table: the kind
 * (its trelm_hook_t value), the object it is registered on (conf or
 * client), its name. A kind's function type is
 * trelm_interceptor_f_<name>_t, and it is registered through
 * trelm_conf_interceptor_add_<name> on a configuration, or
 * trelm_interceptor_add_<name> on a client (trelm_contract.h). Both of the
 * project's hosts make their chains from it; the tests, the conformance
 * report and the check of the plugin's dynamic section take from it the
 * hooks they expect the plugin to register: one of each kind. The
 * transcript command's forms of the plugin's lines name the hooks from it.
 * A new kind is a row here, its type and registration in the contract, its
 * firing sites in each host, the plugin's hook, and the form of its line
 * in the transcript command. Compiles as C and as C++.
 */
#ifndef TRELM_HOOK_KINDS_H
#define TRELM_HOOK_KINDS_H

#define TRELM_HOOK_KINDS(X)                                      \
    X(TRELM_HOOK_ON_NEW, conf, on_new)                           \
    X(TRELM_HOOK_ON_CONF_SET, conf, on_conf_set)                 \
    X(TRELM_HOOK_ON_CONF_DUP, conf, on_conf_dup)                 \
    X(TRELM_HOOK_ON_CONF_DESTROY, conf, on_conf_destroy)         \
    X(TRELM_HOOK_ON_SEND, client, on_send)                       \
    X(TRELM_HOOK_ON_ACKNOWLEDGEMENT, client, on_acknowledgement) \
    X(TRELM_HOOK_ON_CONSUME, client, on_consume)                 \
    X(TRELM_HOOK_ON_COMMIT, client, on_commit)                   \
    X(TRELM_HOOK_ON_DESTROY, client, on_destroy)

#endif
