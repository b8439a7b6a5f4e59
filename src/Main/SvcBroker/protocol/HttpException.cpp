/*
 * Collects the output of an exception's Dump in a string stream and returns it.
 */
#include "protocol/HttpException.h"

#include <sstream>

std::string HttpExceptionText(const CHttpException& e) {
  std::ostringstream text;
  e.Dump(text);
  return text.str();
}
