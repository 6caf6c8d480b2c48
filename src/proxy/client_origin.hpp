#pragma once
// Who sent a request, as the proxy's limits per client count it. A peer
// elsewhere on the network is counted by its address (the forwarding
// headers of such a peer are not believed). The tunnel reaches us from this
// machine, so a request from loopback is counted by the client address the
// tunnel forwarded (Cf-Connecting-Ip), else in one bucket shared by every
// client of the tunnel, with a limit of its own. One client therefore never
// locks out the local network. IPv6 clients are counted by their /64
// network, which one subscriber holds whole.
#include <string>

namespace mossling {

struct ProxyRequest;

struct ClientOrigin {
  std::string key;          // the bucket
  std::string description;  // for a log line
  bool shared = false;      // the tunnel's bucket for clients it named no address of
};

ClientOrigin client_origin_of(const ProxyRequest& request);

}  // namespace mossling
