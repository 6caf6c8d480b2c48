#pragma once
// libcurl opens its sockets without close-on-exec; every easy handle of the
// program hands it this opener instead, so no connection of ours reaches a
// program we start. Only code that links libcurl includes this header.
#include <sys/socket.h>

#include <curl/curl.h>

namespace mossling {
namespace detail {

inline curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace detail

inline void open_curl_sockets_close_on_exec(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &detail::open_close_on_exec_socket);
}

}  // namespace mossling
