#pragma once
// Shared by the stand-in's HTTP translation units only.
#include <filesystem>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

namespace tidewell_standin {

class GatewayLog;
class WsHub;

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Request = http::request<http::string_body>;

struct HttpContext {
  std::filesystem::path home;
  GatewayLog& log;
  WsHub* ws = nullptr;  // takes over upgraded connections
};

// Writes a whole response; false when the peer is gone.
bool send_simple(tcp::socket& sock, const Request& req, http::status status, const std::string& body,
                 const char* content_type, bool keep_alive);

// Handles POST /v1/responses; answers whether the connection may be reused.
bool serve_responses(tcp::socket& sock, const Request& req, HttpContext& ctx);

}  // namespace tidewell_standin
