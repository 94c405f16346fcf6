/*
 * Builds and searches chains of errors: wrap copies the cause's kind but not its code, so Is walks
 * the causes.
 */
#include "util/error.h"

namespace tollgard::util {

bool Error::Is(ErrorCode code) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->code_ == code) return true;
  }
  return false;
}

Error wrap(std::string_view prefix, Error cause) {
  Error e(std::string(prefix) + ": " + cause.message(), cause.kind());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace tollgard::util
