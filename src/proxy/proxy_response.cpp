/*
 * Turns a route's plain reply into a Beast response: status and version, cross-origin headers, the
 * reply's own headers, then the body.
 */
#include "proxy/proxy_response.hpp"

#include <boost/beast/http/field.hpp>

namespace mossling {

namespace http = boost::beast::http;

void add_cross_origin_headers(ProxyResponse& res, bool preflight) {
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::access_control_expose_headers, "*");
  res.set(http::field::vary, "origin, access-control-request-method, access-control-request-headers");
  if (preflight) {
    res.set(http::field::access_control_allow_methods, "*");
    res.set(http::field::access_control_allow_headers, "*");
  }
}

ProxyResponse to_response(ProxyReply reply, unsigned version, bool preflight) {
  ProxyResponse res{static_cast<http::status>(reply.status), version};
  add_cross_origin_headers(res, preflight);
  if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
  // set replaces a header of the same name, so a reply's header overrides one set above.
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  res.body() = std::move(reply.body);
  // Must follow the body, whose size gives the Content-Length.
  res.prepare_payload();
  return res;
}

}  // namespace mossling
