#pragma once
// A connection beyond the cap, when every connection is busy with a request
// or a relay: it is told so, 503 with Retry-After: 1, rather than left
// without an answer. Asio types: included only by the server's own files.
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "proxy/connection_table.hpp"

namespace mossling {

// Reads the request on `socket`, dropping it, until its head is in; answers
// the busy reply and closes once the peer has ended or
// proxy_busy_answer_limit has passed, whichever comes first (a peer that
// sent no whole head by then gets no answer). The caller has begun a busy
// answer with `table` (begin_busy_answer); it ends here.
void answer_busy(boost::asio::ip::tcp::socket socket, std::shared_ptr<ConnectionTable> table);

}  // namespace mossling
