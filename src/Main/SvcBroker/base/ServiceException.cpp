/*
 * Builds the code and message of a service failure and writes them to a stream or the log. The
 * message is a given text, a string-table entry, or an entry used as a printf format. In the last
 * case a typed factory function picks the code and entry, Compose loads the entry, and FormatV
 * fills it in.
 */
#include "base/ServiceException.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/ProcessLogger.h"
#include "win32/StringTable.h"

namespace {

// Formats in two passes: the first only measures, the second writes. An empty result or a
// formatting error gives an empty string.
std::string FormatV(const char* format, va_list args) {
  va_list measure;
  // Measuring uses up a va_list, so it works on a copy and leaves `args` for the second pass.
  va_copy(measure, args);
#pragma GCC diagnostic push
  // The format is one of our own string-table texts, never outside input.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  // One byte more for the zero that vsnprintf writes: "(-1:reset)" has length 10 and needs 11.
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
#pragma GCC diagnostic pop
  return std::string(buffer.data(), static_cast<size_t>(length));
}

// The string-table entry `formatId` with `args` in its conversions. Called
// only by the typed functions below, each passing what its entry's
// conversions take.
std::string Compose(UINT formatId, ...) {
  const std::string format = LoadStringText(formatId);
  va_list args;
  va_start(args, formatId);
  std::string message = FormatV(format.c_str(), args);
  va_end(args);
  return message;
}

}  // namespace

// A null message becomes an empty text, since std::string must not be built from null.
CServiceException::CServiceException(int code, const char* message) : code(code), message(message ? message : "") {}

CServiceException::CServiceException(int code, const std::string& message) : code(code), message(message) {}

CServiceException::CServiceException(int code, UINT stringId) : code(code), message(LoadStringText(stringId)) {}

CServiceException CServiceException::TransportFailure(int systemError, const std::string& text) {
  // The compiler cannot check these arguments against a format loaded at run time, so their order
  // and types must follow the entry: a number, then a C string.
  return CServiceException(1101, Compose(144, systemError, text.c_str()));
}

CServiceException CServiceException::ServerError(const std::string& reason) {
  return CServiceException(1131, Compose(146, reason.c_str()));
}

CServiceException CServiceException::SessionFailure(const std::string& message) {
  return CServiceException(1132, Compose(147, message.c_str()));
}

void CServiceException::Print(std::ostream& out) const {
  out << "ServiceException:\n"
      << "\tError Code: " << code << "\n"
      << "\tError Msg : " << message << "\n";
}

// The message is an argument, so a percent sign in it is logged as it stands.
void CServiceException::Log() const { GetProcessLogger()->Error("ServiceException: %d - %s", code, message.c_str()); }
