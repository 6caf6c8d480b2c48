#pragma once
// A route's reply as the HTTP answer the server writes, with the
// cross-origin headers every answer carries. Beast types: included only by
// the server's own files.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "proxy/proxy_http.hpp"

namespace mossling {

using ProxyResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Any origin, method and header; every response header readable by the page.
// A preflight's answer also allows every method and header.
void add_cross_origin_headers(ProxyResponse& res, bool preflight);

ProxyResponse to_response(ProxyReply reply, unsigned version, bool preflight);

}  // namespace mossling
