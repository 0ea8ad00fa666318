/*
 * Checks that ToWinsockCode turns system errno values and Asio error constants into Winsock-style
 * numbers. Several errno values share one number, e.g. EPIPE and ECONNRESET.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <boost/asio/error.hpp>

#include "platform/socket_errors.h"

TEST(SocketErrors, WinsockNumbersForSystemAndAsioErrors) {
  struct Case {
    boost::system::error_code error;
    int code;
  } cases[] = {
      {{ECONNRESET, boost::system::system_category()}, 10054},
      {{EPIPE, boost::system::system_category()}, 10054},
      {{ECONNABORTED, boost::system::system_category()}, 10053},
      {{ETIMEDOUT, boost::system::system_category()}, 10060},
      {{EAGAIN, boost::system::system_category()}, 10060},
      {{ECONNREFUSED, boost::system::system_category()}, 10061},
      {{EMSGSIZE, boost::system::system_category()}, 10040},
      {{EHOSTUNREACH, boost::system::system_category()}, 121},
      {{ENETDOWN, boost::system::system_category()}, 1236},
      {boost::asio::error::operation_aborted, 995},
      {boost::asio::error::connection_reset, 10054},
      // The end of a stream keeps Asio's own number.
      {boost::asio::error::eof, 2},
  };
  for (const auto& c : cases) {
    // The message names the failing case.
    EXPECT_EQ(platform::ToWinsockCode(c.error), c.code) << c.error.message();
  }
}
