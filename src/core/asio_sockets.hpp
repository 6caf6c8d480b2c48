#pragma once
// TCP sockets of Asio, close-on-exec from their first moment. Asio opens and
// accepts without SOCK_CLOEXEC, so every socket of the program is opened
// here instead: a listening socket a child inherited would keep its port
// bound after we closed it, an accepted one would keep its peer connected.
// Only code that already uses Asio includes this header.
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace mossling {

// Opens `socket` for `protocol`; for a client socket before its connect (a
// socket that is already open is connected as it is, so Asio opens nothing).
boost::system::error_code open_socket(boost::asio::ip::tcp::socket& socket,
                                      const boost::asio::ip::tcp& protocol);

// Opens, binds and listens: address reuse on (a port left in TIME_WAIT by
// an earlier run binds again), the backlog at the system's maximum.
boost::system::error_code listen_on(boost::asio::ip::tcp::acceptor& acceptor,
                                    const boost::asio::ip::tcp::endpoint& endpoint);

// Takes one connection without blocking a thread. `done` runs once, through
// the acceptor's executor, with the error or the connected socket (which runs
// on `socket_executor`). Closing the acceptor cancels the wait
// (boost::asio::error::operation_aborted). One call at a time per acceptor.
using AcceptHandler = std::function<void(boost::system::error_code, boost::asio::ip::tcp::socket)>;
void async_accept_connection(boost::asio::ip::tcp::acceptor& acceptor,
                             const boost::asio::any_io_executor& socket_executor, AcceptHandler done);

}  // namespace mossling
