/*
 * Counts request body bytes against a shared ceiling: a BodyHold takes only the growth of its
 * share, and gives the whole share back at once.
 */
#include "http/body_budget.h"

namespace tollgard::http {

const std::shared_ptr<BodyBudget>& BodyBudget::Process() {
  // Never deleted, so no static destructor ends the budget while a thread still uses it at exit.
  static const auto* budget = new std::shared_ptr<BodyBudget>(std::make_shared<BodyBudget>(kBodyBudgetBytes));
  return *budget;
}

bool BodyBudget::Take(std::size_t bytes) {
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    // Compared by subtraction, since held + bytes could wrap around.
    if (bytes > capacity_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void BodyBudget::Give(std::size_t bytes) {
  held_.fetch_sub(bytes, std::memory_order_relaxed);
}

bool BodyHold::GrowTo(std::size_t bytes) {
  if (bytes <= held_) return true;
  if (budget_ != nullptr && !budget_->Take(bytes - held_)) return false;
  held_ = bytes;
  return true;
}

void BodyHold::Release() {
  if (budget_ != nullptr && held_ != 0) budget_->Give(held_);
  held_ = 0;
}

}  // namespace tollgard::http
