// SSH tunnels: local port forwarding for connections that ask for one.
//
// apply_ssh_tunnel answers the effective configuration: the record itself
// when it has no enabled tunnel, else a copy pointing at the tunnel's local
// end together with the running tunnel. A tunnel stops when its last share
// is dropped. Tunnels themselves are not built yet: an enabled tunnel
// answers "Not available yet: SSH tunnels".
#pragma once

#include <cstdint>
#include <memory>

#include "lib/connection_config.h"
#include "lib/result.h"

namespace morvo {

class SshTunnel {
 public:
  virtual ~SshTunnel() = default;
  virtual uint16_t local_port() const = 0;
};

struct TunnelledConfig {
  ConnectionConfig config;             // the effective configuration
  std::shared_ptr<SshTunnel> tunnel;   // null without a tunnel
};

Result<TunnelledConfig> apply_ssh_tunnel(const ConnectionConfig& config);

}  // namespace morvo
