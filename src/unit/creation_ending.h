#pragma once
// How the steps of a creation end it: the outcome that ends it before its last step, made in one
// way for each kind of ending.

#include <optional>
#include <utility>

#include "unit/creation_outcome.h"
#include "unit/error.h"

namespace unit::creating {

using Kind = CreateOutcome::Kind;
using Reason = CreateRefusal::Reason;

/// The outcome that ends a creation before its last step; nothing while it goes on.
using Ending = std::optional<CreateOutcome>;

inline CreateOutcome refused(CreateRefusal refusal) {
  return CreateOutcome{Kind::Refused, std::move(refusal), std::nullopt};
}

inline CreateOutcome failed(Kind kind, Error error) {
  return CreateOutcome{kind, std::nullopt, std::move(error)};
}

/// The end of the creation on `error` when it is an interrupt (nothing after it runs), else
/// nothing. The one place an interrupt ends a step.
inline Ending interrupted(const MaybeError& error) {
  if (error && error->interrupted) return failed(Kind::Interrupted, *error);
  return std::nullopt;
}

/// The end of the creation on a question that failed: an interrupt, or a refusal (a fact that
/// cannot be had) with `reason`.
inline Ending unanswered(const MaybeError& error, Reason reason = Reason::StateUnknown) {
  if (Ending ended = interrupted(error)) return ended;
  if (error) return refused({reason, {}, error->text});
  return std::nullopt;
}

}  // namespace unit::creating
