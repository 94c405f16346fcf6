/*
 * Keeps two failure counters in step, one by target and one by target and address, and combines
 * them to decide whether an attempt may go ahead.
 */
#include "service/targeted_failures.h"

namespace tollgard::service {

// Without the length, ("ab", "c") and ("a", "bc") would collide; they give "2:abc" and "1:abc".
std::string TargetedFailures::pairKey(std::string_view target, std::string_view address) {
  std::string key = std::to_string(target.size());
  key += ':';
  key += target;
  key += address;
  return key;
}

bool TargetedFailures::Allowed(std::string_view target, std::string_view address, TimePoint now) {
  const std::string pair = pairKey(target, address);
  if (!pairs_.Allowed(pair, now)) return false;
  // Reached only below the pair limit. With the target over its limit, a single failure in the
  // pair's window is enough to refuse.
  return targets_.Allowed(std::string(target), now) || pairs_.Failures(pair, now) == 0;
}

void TargetedFailures::Count(std::string_view target, std::string_view address, TimePoint now) {
  pairs_.Count(pairKey(target, address), now);
  targets_.Count(std::string(target), now);
}

void TargetedFailures::TakeBack(std::string_view target, std::string_view address) {
  pairs_.TakeBack(pairKey(target, address));
  targets_.TakeBack(std::string(target));
}

void TargetedFailures::ClearPair(std::string_view target, std::string_view address) {
  pairs_.Clear(pairKey(target, address));
}

}  // namespace tollgard::service
