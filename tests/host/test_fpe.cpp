/*
 * Raises two exceptions in turn and expects the shared record, emptied first, to hold both codes
 * in order.
 */
#include <gtest/gtest.h>

#include "host/zfpe.h"
#include "tests/support/testhost.h"

TEST(HostFpe, RaisedExceptionReachesTheHostHookAndReturns) {
  TestHost host;
  TestHost::raised().clear();
  zraiseexception(ZEXC_FLT_OVERFLOW);
  zraiseexception(ZEXC_DOMAIN);
  EXPECT_EQ(TestHost::raised(), (std::vector<uint32_t>{ZEXC_FLT_OVERFLOW, ZEXC_DOMAIN}));
}
