/*
 * Gives the different error types of a diarization run one common face: a readable text, a test
 * for cancellation and a conversion from a caught exception. The error is held in a variant, and
 * the functions pick their answer by its current alternative.
 */
#include "vantrel/diarization/diarization_failure.h"

#include "vantrel/shared/models/model_hub.h"

namespace vantrel {

std::string DiarizationFailure::localizedDescription() const {
  struct Describe {
    std::string operator()(const OfflineDiarizationError& e) const { return e.errorDescription(); }
    std::string operator()(const DiarizerError& e) const { return e.errorDescription(); }
    std::string operator()(const platform::ml::MLModelError& e) const { return e.description; }
    std::string operator()(const platform::CancellationError& e) const { return e.what(); }
    std::string operator()(const ForeignError& e) const { return e.description; }
    // Qualified because the member function of the same name would otherwise hide the free one.
    std::string operator()(const HubError& e) const { return vantrel::localizedDescription(e); }
    std::string operator()(const AudioSourceError& e) const { return e.description(); }
  };
  return std::visit(Describe{}, error);
}

}  // namespace vantrel

namespace vantrel {

bool DiarizationFailure::isCancellation() const {
  if (std::holds_alternative<platform::CancellationError>(error)) return true;
  // get_if yields null for any other alternative, so the hub is consulted just for its own errors.
  const auto* hub = std::get_if<HubError>(&error);
  return hub && ModelHub::isCancellationError(*hub);
}

DiarizationFailure failureFromException(const std::exception_ptr& error) {
  try {
    // Rethrowing is how the type behind the pointer is recovered; the pointer must not be null.
    // Handlers are tried in order, so the specific types stand before std::exception.
    std::rethrow_exception(error);
  } catch (const DiarizationFailureException& e) {
    return e.failure();
  } catch (const platform::CancellationError& e) {
    return e;
  } catch (const std::exception& e) {
    return ForeignError{"std::exception", e.what()};
  } catch (...) {
    return ForeignError{"unknown", "Unknown error"};
  }
}

}  // namespace vantrel
