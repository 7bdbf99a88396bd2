#include "internal/collect/collect.h"

#include <iterator>

namespace corvane::collect {

void Collection::Add(const std::optional<Error>& problem) {
  if (!problem) return;
  if (problem->is(ErrorCode::kExhausted)) exhausted = true;
  if (!error) {
    error = problem;
    return;
  }
  error = Error(error->text + "\n" + problem->text);
}

void Collection::Append(Collection&& more) {
  if (items.empty()) {
    items = std::move(more.items);
  } else {
    items.insert(items.end(), std::make_move_iterator(more.items.begin()),
                 std::make_move_iterator(more.items.end()));
  }
  exhausted = exhausted || more.exhausted;
  Add(more.error);
}

Duration RunEvery(std::string_view collector) {
  // The secret scan reads every file of every home: once a day is enough.
  if (collector == "secrets") return std::chrono::hours(24);
  return Duration(0);
}

}  // namespace corvane::collect
