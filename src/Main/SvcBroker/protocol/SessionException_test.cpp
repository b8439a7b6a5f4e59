/*
 * Throws four session errors in turn through an inner handler of the base that rethrows, then
 * checks in an outer handler which type arrives and what data it still carries.
 */
#include "protocol/SessionException.h"

#include <gtest/gtest.h>

#include <functional>

#include "protocol/JsonCodec.h"

namespace {

// Every derived exception reaches a handler of the base whole: a rethrow with
// `throw;` keeps its own data.
TEST(SessionExceptionTest, DerivedExceptionsKeepTheirDataThroughBaseHandlers) {
  const std::function<void()> throwers[] = {
      [] { throw CAuthException(409, "Conflict", "1a", "key"); },
      [] { throw CRetryException(503, "Service Unavailable", 30); },
      [] { throw CSessionErrorException(404, "Not Found", 12, "R", ""); },
      [] { ThrowProtocolError("A loop was received without an object type."); },
  };
  int caught = 0;
  for (const auto& thrower : throwers) {
    try {
      try {
        thrower();
      } catch (const CSessionException&) {
        // Throwing a named copy would cut the object down to its base: the 409 would then land in
        // the last handler and fail against 666.
        throw;
      }
    } catch (const CAuthException& e) {
      EXPECT_EQ(e.GetCode(), 409);
      EXPECT_EQ(e.GetMessage(), "Conflict");
      EXPECT_EQ(e.GetSequenceNumber(), "1a");
      EXPECT_EQ(e.GetSecretKey(), "key");
      ++caught;
    } catch (const CRetryException& e) {
      EXPECT_EQ(e.GetCode(), 503);
      EXPECT_EQ(e.GetRetryAfter(), 30);
      ++caught;
    } catch (const CSessionErrorException& e) {
      EXPECT_EQ(e.GetCode(), 404);
      EXPECT_EQ(e.GetMessage(), "Not Found");
      EXPECT_EQ(e.GetErrorCode(), 12);
      EXPECT_EQ(e.GetReason(), "R");
      EXPECT_EQ(e.GetDetail(), "");
      ++caught;
    } catch (const CSessionException& e) {
      // Handlers are tried in order, so the base comes last; placed first, it would take the
      // derived ones too.
      EXPECT_EQ(e.GetCode(), 666);
      EXPECT_EQ(e.GetMessage(), "A loop was received without an object type.");
      ++caught;
    }
  }
  // A thrower that returned normally would skip every check above; only this count shows it.
  EXPECT_EQ(caught, 4);
}

}  // namespace
