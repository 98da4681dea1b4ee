// The properties of the benchmarks' full configuration, the same on every
// host: a plain name, the two timeouts the plugin publishes, credentials.
#ifndef QSP_BENCH_FULL_CONF_PROPS_HPP
#define QSP_BENCH_FULL_CONF_PROPS_HPP

namespace qsp_bench {

inline const char *const full_conf_props[][2] = {
    {"auto.offset.reset", "latest"}, {"bootstrap.servers", "localhost:9"},
    {"client.id", "bench-client"},   {"enable.auto.commit", "false"},
    {"group.id", "bench-group"},     {"message.max.bytes", "2000000"},
    {"num.partitions", "4"},         {"sasl.password", "not-a-secret"},
    {"sasl.username", "bench-user"}, {"session.timeout.ms", "6000"},
    {"socket.timeout.ms", "7000"},
};

}  // namespace qsp_bench

#endif
