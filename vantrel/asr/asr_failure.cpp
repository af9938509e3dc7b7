/*
 * Gives the failure types one description and one cancellation test, and turns a caught exception
 * back into a failure.
 */
#include "vantrel/asr/asr_failure.h"

#include "vantrel/shared/models/model_hub.h"

namespace vantrel {

std::string describe(ANEMemoryUtils::ANEMemoryError error) {
  switch (error) {
    case ANEMemoryUtils::ANEMemoryError::allocationFailed: return "Failed to allocate ANE-aligned memory";
    case ANEMemoryUtils::ANEMemoryError::invalidShape: return "Invalid shape for ANE-aligned array";
    case ANEMemoryUtils::ANEMemoryError::unsupportedDataType: return "Unsupported data type for ANE-aligned array";
  }
  return {};
}

std::string ASRFailure::localizedDescription() const {
  // std::visit needs an overload for each alternative, so a type added to the variant must be
  // handled here as well.
  struct Describe {
    std::string operator()(const ASRError& e) const { return e.errorDescription(); }
    std::string operator()(const AsrModelsError& e) const { return e.errorDescription(); }
    std::string operator()(const platform::ml::MLModelError& e) const { return e.description; }
    std::string operator()(ANEMemoryUtils::ANEMemoryError e) const { return describe(e); }
    std::string operator()(const platform::CancellationError& e) const { return e.what(); }
    // Qualified because the plain name would find the member function, which takes no argument.
    std::string operator()(const HubError& e) const { return vantrel::localizedDescription(e); }
    std::string operator()(const MediaError& e) const { return e.description; }
    std::string operator()(const AudioConverterError& e) const { return e.description(); }
    std::string operator()(const AudioSourceError& e) const { return e.description(); }
    std::string operator()(const RnntDecoderError& e) const { return e.errorDescription(); }
  };
  return std::visit(Describe{}, error);
}

// Cancellation comes in two forms: as its own alternative, or inside a hub error.
bool ASRFailure::isCancellation() const {
  if (std::holds_alternative<platform::CancellationError>(error)) return true;
  const auto* hub = std::get_if<HubError>(&error);
  return hub && ModelHub::isCancellationError(*hub);
}

// The pointer must not be null. The specific handlers come before std::exception, which would
// reduce a typed failure to a processingFailed text.
ASRFailure asrFailureFromException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ASRFailureException& e) {
    return e.failure();
  } catch (const platform::CancellationError& e) {
    // Kept as a cancellation, so isCancellation() stays true for it.
    return e;
  } catch (const std::exception& e) {
    return ASRError::processingFailed(e.what());
  } catch (...) {
    return ASRError::processingFailed("Unknown error");
  }
}

}  // namespace vantrel
